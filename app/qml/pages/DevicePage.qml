import QtQuick 2.15
import Moorline.Api 0.6
import org.zeb.tethra 1.0
import "../components"

BasePage {
    id: root

    property string deviceId
    readonly property DeviceApi device: daemon.getDevice(deviceId)

    // Fingerprints are easier to compare in even rows.
    function encryptionText() {
        return device.encryptionInfo().trim().replace(/\n/g, "\n\n").replace(/: /g, ":\n")
            .replace(/([0-9a-f]{2}:){8}/g, "$&\n")
    }

    title: device.name

    Connections {
        target: daemon

        // A device that is not paired is forgotten when it disconnects.
        function onDeviceRemoved(id) {
            if (id === root.deviceId && root.stack)
                root.stack.pop(null)
        }
    }

    // A new model starts from the volumes that the peer had when it connected, so this one outlives
    // the page that shows it.
    RemoteSinksModel {
        id: outputs

        deviceId: root.deviceId
    }

    Component {
        id: pluginsPage

        PluginsPage { device: root.device }
    }

    ScrollColumn {
        PairingPanel {
            visible: !root.device.isTrusted
            device: root.device
        }

        Notice {
            visible: root.device.isTrusted && !root.device.isReachable
            iconName: "offline"
            text: i18n("Not connected")
            hint: i18n("The device connects by itself when it is in the same network.")
        }

        FeatureCard {
            title: i18n("Send")
            loadedPlugins: root.device.loadedPlugins
            onPageChosen: root.stack.push(page)

            features: [
                Feature {
                    pluginId: "moorline_share"
                    iconName: "file"
                    text: i18n("File")
                    page: ShareFilePage { device: root.device }
                },
                Feature {
                    pluginId: "moorline_share"
                    iconName: "text"
                    text: i18n("Text or link")
                    page: ShareTextPage { device: root.device }
                },
                Feature {
                    pluginId: "moorline_clipboard"
                    iconName: "clipboard"
                    text: i18n("Clipboard")
                    onTriggered: {
                        root.device.pluginCall("moorline_clipboard", "pushClipboard")
                        root.announce(i18n("Clipboard sent"))
                    }
                },
                Feature {
                    pluginId: "tethra_ping"
                    iconName: "ping"
                    text: i18n("Ping")
                    onTriggered: {
                        root.device.pluginCall("ping", "sendPing")
                        root.announce(i18n("Ping sent"))
                    }
                }
            ]
        }

        FeatureCard {
            title: i18n("Control")
            loadedPlugins: root.device.loadedPlugins
            onPageChosen: root.stack.push(page)

            features: [
                Feature {
                    pluginId: "moorline_mprisremote"
                    iconName: "media"
                    text: i18n("Media players")
                    page: MediaPage { device: root.device }
                },
                Feature {
                    pluginId: "tethra_remotesystemvolume"
                    iconName: "volume"
                    text: i18n("Volume")
                    page: VolumePage {
                        device: root.device
                        sinks: outputs
                    }
                },
                Feature {
                    pluginId: "tethra_remotecontrol"
                    iconName: "touchpad"
                    text: i18n("Touchpad")
                    page: TouchpadPage { device: root.device }
                },
                Feature {
                    pluginId: "tethra_remotekeyboard"
                    iconName: "keyboard"
                    text: i18n("Keyboard")
                    page: KeyboardPage { device: root.device }
                },
                Feature {
                    pluginId: "tethra_remotecommands"
                    iconName: "command"
                    text: i18n("Commands")
                    page: CommandsPage { device: root.device }
                }
            ]
        }

        Card {
            visible: root.device.isTrusted

            ListRow {
                iconName: "plugins"
                text: i18n("Plugins")
                description: i18n("Choose what this device may do")
                leadsOn: true
                onClicked: root.stack.push(pluginsPage)
            }
        }

        Card {
            visible: root.device.isTrusted
            title: i18n("Encryption")
            padding: Theme.margin

            Caption { text: root.device.isTrusted ? root.encryptionText() : "" }

            TextButton {
                text: i18n("Unpair")
                textColor: Theme.danger
                onClicked: root.device.unpair()
            }
        }
    }
}
