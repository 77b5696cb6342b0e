import QtQuick 2.15
import QtQuick.Layouts 1.15
import Moorline.Qml 0.6
import "../components"

BasePage {
    id: page

    function rename() {
        const name = nameField.text.trim()
        if (name === "")
            nameField.text = daemon.announcedName()
        else if (name !== daemon.announcedName())
            daemon.setAnnouncedName(name)
    }

    function addressesWithout(address) {
        return Array.from(daemon.customDevices).filter(other => other !== address)
    }

    function addAddress() {
        daemon.customDevices = addressesWithout(addressField.text).concat(addressField.text)
        addressField.clear()
    }

    title: i18n("Settings")

    ScrollColumn {
        Card {
            title: i18n("Name of this device")
            padding: Theme.margin

            InputField {
                id: nameField

                text: daemon.announcedName()
                Accessible.name: i18n("Name of this device")
                onEditingFinished: page.rename()
            }

            Caption { text: i18n("Other devices in the network see this name.") }
        }

        Card {
            title: i18n("Custom addresses")
            padding: Theme.margin

            Caption { text: i18n("If a device is not found by itself, add its IP address.") }

            Repeater {
                model: daemon.customDevices

                RowLayout {
                    id: address

                    required property string modelData

                    PlainLabel { text: address.modelData }

                    IconButton {
                        iconName: "close"
                        text: i18n("Remove")
                        onClicked: daemon.customDevices = page.addressesWithout(address.modelData)
                    }
                }
            }

            RowLayout {
                spacing: Theme.spacing

                InputField {
                    id: addressField

                    placeholderText: i18n("IP address")
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhPreferNumbers
                    validator: HostAddressValidator {}
                    onAccepted: page.addAddress()
                }

                TextButton {
                    Layout.fillWidth: false
                    Layout.preferredWidth: 104
                    enabled: addressField.acceptableInput
                    text: i18n("Add")
                    onClicked: page.addAddress()
                }
            }
        }

        Card {
            SwitchRow {
                text: i18n("Run in background")
                description: i18n("Stay connected when the window is closed, and start at login")
                checked: ui.runInBackground
                onToggled: ui.runInBackground = checked
            }
        }
    }
}
