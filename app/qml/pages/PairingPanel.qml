import QtQuick 2.15
import QtQuick.Layouts 1.15
import Moorline.Api 0.6
import "../components"

// The way from a stranger to a paired device, whichever of the two asks.
ColumnLayout {
    id: panel

    required property DeviceApi device
    readonly property bool isAsked: device.hasPairingRequests
    readonly property bool isWaiting: device.waitsForPairing

    Notice {
        iconName: "link"
        text: panel.isAsked ? i18n("Wants to pair")
            : panel.isWaiting ? i18n("Waiting for an answer")
            : i18n("Not paired")
        hint: panel.isWaiting && !panel.isAsked
              ? i18n("Accept the request on the other device.")
              : i18n("A paired device can send you files and read your contacts. Pair only with devices that you know.")
    }

    TextButton {
        visible: !panel.isAsked && !panel.isWaiting
        text: i18n("Pair")
        highlighted: true
        onClicked: panel.device.requestPair()
    }

    RowLayout {
        visible: panel.isAsked
        spacing: Theme.spacing

        TextButton {
            text: i18n("Reject")
            onClicked: panel.device.rejectPairing()
        }

        TextButton {
            text: i18n("Accept")
            highlighted: true
            onClicked: panel.device.acceptPairing()
        }
    }
}
