import QtQuick 2.15

// The frame of a field that takes text.
Rectangle {
    implicitHeight: Theme.touchSize
    radius: Theme.radius
    color: Theme.surface
    border.color: parent.activeFocus ? Theme.accent : Theme.line
}
