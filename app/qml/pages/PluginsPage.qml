import QtQuick 2.15
import Moorline.Api 0.6
import Moorline.UI 0.6
import "../components"

BasePage {
    id: page

    required property DeviceApi device

    title: i18n("Plugins")

    ScrollColumn {
        Card {
            Repeater {
                model: SortFilterModel {
                    sourceModel: DevicePluginsModel { device: page.device }
                    sortRole: "pluginName"
                    sortCaseSensitivity: Qt.CaseInsensitive
                }

                SwitchRow {
                    required property var model

                    text: model.pluginName
                    description: model.pluginDescription
                    checked: model.pluginEnabled
                    onToggled: model.pluginEnabled = checked
                }
            }
        }
    }
}
