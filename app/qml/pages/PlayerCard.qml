import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import "../components"

// One row of an MprisPlayersModel, with its controls.
Card {
    id: card

    required property var model
    // A playing position runs on without a signal, so it is read anew at each tick.
    readonly property real position: {
        clock.ticks
        return Math.max(0, Math.min(model.position, model.length))
    }

    function timeText(milliseconds) {
        const seconds = Math.floor(milliseconds / 1000)
        const minutes = Math.floor(seconds / 60)
        const padded = number => String(number % 60).padStart(2, "0")
        return (minutes < 60 ? minutes : Math.floor(minutes / 60) + ":" + padded(minutes))
                + ":" + padded(seconds)
    }

    title: model.playerName
    padding: Theme.margin

    Timer {
        id: clock

        property int ticks: 0

        interval: 500
        repeat: true
        running: card.model.isPlaying && card.Window.visibility !== Window.Hidden
        onTriggered: ++ticks
    }

    RowLayout {
        spacing: Theme.margin

        AlbumArt { source: card.model.albumArtUrl }

        ColumnLayout {
            spacing: 2

            PlainLabel {
                text: card.model.title || card.model.song || i18n("Nothing is playing")
                font.bold: true
                maximumLineCount: 2
            }

            Caption {
                text: card.model.artist
                maximumLineCount: 1
            }

            Caption {
                text: card.model.album
                maximumLineCount: 1
            }
        }
    }

    RowLayout {
        visible: card.model.length > 0 && card.model.position >= 0

        Caption {
            Layout.fillWidth: false
            text: card.timeText(progress.pressed ? progress.milliseconds : card.position)
        }

        LevelSlider {
            id: progress

            readonly property real milliseconds: Math.round(value * card.model.length)

            enabled: card.model.seekAllowed
            level: card.position / Math.max(1, card.model.length)
            Accessible.name: i18n("Position")
            onCommitted: card.model.player.position = milliseconds
        }

        Caption {
            Layout.fillWidth: false
            text: card.timeText(card.model.length)
        }
    }

    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        spacing: Theme.margin

        IconButton {
            enabled: card.model.goPreviousAllowed
            iconName: "previous"
            text: i18n("Previous")
            onClicked: card.model.player.previous()
        }

        IconButton {
            implicitWidth: 56
            enabled: card.model.playAllowed || card.model.pauseAllowed
            iconName: card.model.isPlaying ? "pause" : "play"
            text: card.model.isPlaying ? i18n("Pause") : i18n("Play")
            highlighted: true
            onClicked: card.model.player.playPause()
        }

        IconButton {
            enabled: card.model.goNextAllowed
            iconName: "next"
            text: i18n("Next")
            onClicked: card.model.player.next()
        }
    }

    RowLayout {
        visible: card.model.setVolumeAllowed

        Icon { name: "volume" }

        VolumeSlider {
            level: card.model.volume / 100
            onMoved: card.model.player.volume = Math.round(100 * value)
        }
    }
}
