import QtQuick 2.15
import QtQuick.Controls 2.15

// A round button. Its text is not shown, but tells screen readers what it does.
Button {
    id: button

    required property string iconName

    implicitWidth: Theme.touchSize
    implicitHeight: implicitWidth
    opacity: enabled ? 1 : Theme.disabledOpacity
    // The second of two quick taps would not count.
    onDoubleClicked: clicked()

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: button.iconName
        }
    }

    background: ButtonBackground {
        button: button
        radius: width / 2
        color: button.highlighted ? Theme.accent : "transparent"
    }
}
