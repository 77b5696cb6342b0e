import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Highlighted, it stands for the main action of its page. Buttons in a row share it equally.
Button {
    id: button

    property color textColor: highlighted ? Theme.surface : Theme.accent

    Layout.fillWidth: true
    Layout.preferredWidth: Theme.touchSize
    implicitHeight: Theme.touchSize
    opacity: enabled ? 1 : Theme.disabledOpacity

    contentItem: PlainLabel {
        text: button.text
        color: button.textColor
        wrapMode: Text.NoWrap
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 10
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: ButtonBackground {
        button: button
        color: button.highlighted ? Theme.accent : Theme.tint
    }
}
