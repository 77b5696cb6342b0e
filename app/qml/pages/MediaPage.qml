import QtQuick 2.15
import Moorline.UI 0.6
import "../components"

PluginPage {
    id: page

    pluginId: "moorline_mprisremote"
    title: i18n("Media players")

    ScrollColumn {
        Notice {
            visible: players.count === 0
            iconName: "media"
            text: i18n("No media players")
            hint: i18n("Start a player on the other device.")
        }

        Repeater {
            id: players

            model: MprisPlayersModel { deviceId: page.device.id() }

            PlayerCard {}
        }
    }
}
