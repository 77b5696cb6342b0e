import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Moorline.Api 0.6
import "../components"

PluginPage {
    id: page

    readonly property RemoteKeyboardApi keyboard: device.getRemoteKeyboardApi()
    readonly property var layouts: keyboardLayout.layouts()
    readonly property bool hasKeys: keyboardLayout.row5.length > 0

    pluginId: "tethra_remotekeyboard"
    title: i18n("Keyboard")

    FixedColumn {
        ComboBox {
            Layout.fillWidth: true
            visible: page.layouts.length > 0
            model: page.layouts.map(each => each["long"] || each["short"])
            currentIndex: page.layouts.findIndex(each => each["short"] === keyboardLayout.layout)
            displayText: currentIndex < 0 ? i18n("Choose a layout") : currentText
            background: FieldBackground {}
            onActivated: keyboardLayout.layout = page.layouts[index]["short"]
        }

        Notice {
            visible: page.layouts.length === 0 && !page.hasKeys
            iconName: "keyboard"
            text: i18n("No keyboard layouts")
            hint: i18n("The keys come from the phone's on-screen keyboard, which this system does not have.")
        }

        Notice {
            visible: page.hasKeys
            iconName: "keyboard"
            hint: i18n("What you type here appears on the other device.")
        }

        Item { Layout.fillHeight: true }

        Keyboard {
            visible: page.hasKeys
            provider: keyboardLayout
            onTyped: page.keyboard.sendKeyPress(key, specialKey, shift, ctrl, alt)
        }
    }
}
