import QtQuick 2.15
import Moorline.Api 0.6

// A page that needs one of a device's plugins. Its content exists only while that is loaded, so it
// starts afresh when a lost connection comes back.
BasePage {
    id: page

    required property DeviceApi device
    required property string pluginId
    default property Component content
    readonly property bool available: device !== null && device.loadedPlugins.includes(pluginId)

    Loader {
        anchors.fill: parent
        active: page.available
        sourceComponent: page.content
    }

    ScrollColumn {
        visible: !page.available

        Notice {
            iconName: "offline"
            text: i18n("Not available right now")
            hint: i18n("This page returns when the device is paired and connected again.")
        }
    }
}
