import QtQuick 2.15
import "../components"

// Offers those of its features whose plugin is loaded, and hides when that leaves none.
Card {
    id: card

    required property var loadedPlugins
    property list<Feature> features

    signal pageChosen(Component page)

    visible: rows.count > 0

    Repeater {
        id: rows

        model: Array.from(card.features).filter(each => card.loadedPlugins.includes(each.pluginId))

        ListRow {
            required property var modelData

            iconName: modelData.iconName
            text: modelData.text
            leadsOn: modelData.page !== null
            onClicked: leadsOn ? card.pageChosen(modelData.page) : modelData.triggered()
        }
    }
}
