import QtQuick 2.15
import Moorline.Api 0.6
import org.zeb.tethra 1.0
import "../components"

PluginPage {
    id: page

    readonly property RemoteCommandsApi commands: device.getRemoteCommandsApi()

    pluginId: "tethra_remotecommands"
    title: i18n("Commands")

    ScrollColumn {
        Notice {
            visible: rows.count === 0
            iconName: "command"
            text: i18n("No commands")
            hint: i18n("Commands are set up on the other device.")
        }

        Card {
            visible: rows.count > 0

            Repeater {
                id: rows

                model: RemoteCommandsModel { deviceId: page.device.id() }

                ListRow {
                    required property var model

                    iconName: "command"
                    text: model.name
                    description: model.command
                    onClicked: {
                        page.commands.triggerCommand(model.key)
                        page.announce(i18n("Command sent"))
                    }
                }
            }
        }
    }
}
