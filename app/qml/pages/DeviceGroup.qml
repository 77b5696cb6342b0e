import QtQuick 2.15
import Moorline.UI 0.6
import "../components"

// Either the paired devices or the others, by name and with their state.
Card {
    id: group

    required property DeviceListModel devices
    required property bool trusted
    readonly property alias count: rows.count

    signal chosen(string deviceId)

    function stateOf(device) {
        if (device.trusted)
            return device.reachable ? i18n("Connected") : i18n("Not connected")
        if (device.hasPairingRequests)
            return i18n("Wants to pair")
        return device.waitsForPairing ? i18n("Waiting for an answer") : i18n("Not paired")
    }

    visible: count > 0

    Repeater {
        id: rows

        model: SortFilterModel {
            sourceModel: group.devices
            filterRole: "trusted"
            filterValue: group.trusted
            sortRole: "name"
            sortCaseSensitivity: Qt.CaseInsensitive
        }

        ListRow {
            required property var model
            readonly property bool isLive: model.hasPairingRequests
                                           || model.trusted && model.reachable

            // The model names a picture of the phone's theme, such as "icon-m-tablet".
            iconName: String(model.iconUrl).split("-").pop()
            text: model.name
            description: group.stateOf(model)
            descriptionColor: isLive ? Theme.accent : Theme.secondaryText
            leadsOn: true
            onClicked: group.chosen(model.id)
        }
    }
}
