import QtQuick 2.15
import QtQuick.Layouts 1.15
import Moorline.Api 0.6
import "../components"

PluginPage {
    id: page

    readonly property RemoteControlApi pointer: device.getRemoteControlApi()

    pluginId: "tethra_remotecontrol"
    title: i18n("Touchpad")

    FixedColumn {
        RowLayout {
            spacing: Theme.spacing

            DragSurface {
                Layout.fillWidth: true
                onDragged: page.pointer.moveCursor(Qt.point(dx, dy))
                onTapped: page.pointer.sendCommand("singleclick", true)

                Caption {
                    anchors.centerIn: parent
                    width: parent.width - 2 * Theme.margin
                    text: i18n("Drag to move the pointer, tap to click")
                    horizontalAlignment: Text.AlignHCenter
                }
            }

            DragSurface {
                implicitWidth: Theme.touchSize
                step: 12
                onDragged: page.pointer.scroll(0, dy)

                Icon {
                    anchors.centerIn: parent
                    name: "scroll"
                }
            }
        }

        RowLayout {
            spacing: Theme.spacing

            Repeater {
                model: [
                    { text: i18nc("mouse button", "Left"), command: "singleclick" },
                    { text: i18nc("mouse button", "Middle"), command: "middleclick" },
                    { text: i18nc("mouse button", "Right"), command: "rightclick" }
                ]

                KeyButton {
                    required property var modelData

                    text: modelData.text
                    onClicked: page.pointer.sendCommand(modelData.command, true)
                }
            }
        }
    }
}
