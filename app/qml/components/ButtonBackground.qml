import QtQuick 2.15
import QtQuick.Templates 2.15 as T

// Shows whether a button is pressed, hovered or has the keyboard's focus.
Rectangle {
    required property T.AbstractButton button

    color: "transparent"
    radius: Theme.radius
    border.color: Theme.text
    border.width: button.visualFocus ? 2 : 0

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: Theme.text
        opacity: parent.button.down ? 0.14 : parent.button.hovered ? 0.05 : 0
    }
}
