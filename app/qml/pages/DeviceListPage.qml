import QtQuick 2.15
import Moorline.UI 0.6
import "../components"

BasePage {
    id: page

    signal deviceChosen(string deviceId)

    title: i18n("Moorline")

    actions: IconButton {
        iconName: "settings"
        text: i18n("Settings")
        onClicked: page.stack.push(settingsPage)
    }

    Component {
        id: settingsPage

        SettingsPage {}
    }

    DeviceListModel { id: devices }

    ScrollColumn {
        Notice {
            visible: paired.count + others.count === 0
            iconName: "computer"
            text: i18n("No devices found")
            hint: i18n("Start a Tethra application on a device in the same network.")
        }

        DeviceGroup {
            id: paired

            title: i18n("Paired devices")
            devices: devices
            trusted: true
            onChosen: page.deviceChosen(deviceId)
        }

        DeviceGroup {
            id: others

            title: i18n("Available devices")
            devices: devices
            trusted: false
            onChosen: page.deviceChosen(deviceId)
        }
    }
}
