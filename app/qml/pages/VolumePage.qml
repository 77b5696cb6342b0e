import QtQuick 2.15
import QtQuick.Layouts 1.15
import org.zeb.tethra 1.0
import "../components"

PluginPage {
    id: page

    required property RemoteSinksModel sinks

    pluginId: "tethra_remotesystemvolume"
    title: i18n("Volume")

    ScrollColumn {
        Notice {
            visible: cards.count === 0
            iconName: "volume"
            text: i18n("No audio outputs")
        }

        Repeater {
            id: cards

            model: page.sinks

            Card {
                id: sink

                required property var model

                padding: Theme.margin

                PlainLabel {
                    text: sink.model.description || sink.model.name
                    maximumLineCount: 2
                }

                RowLayout {
                    IconButton {
                        iconName: sink.model.muted ? "muted" : "volume"
                        text: sink.model.muted ? i18n("Unmute") : i18n("Mute")
                        onClicked: sink.model.muted = !sink.model.muted
                    }

                    VolumeSlider {
                        opacity: sink.model.muted ? Theme.disabledOpacity : 1
                        level: sink.model.volume / Math.max(1, sink.model.maxVolume)
                        onMoved: sink.model.volume = Math.round(value * sink.model.maxVolume)
                    }
                }
            }
        }
    }
}
