import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Shows a level of the peer's between 0 and 1, whose reports do not pull it from under a finger.
Slider {
    id: slider

    required property real level
    property bool wasMoved: false

    // The user has moved the handle and let go.
    signal committed()

    Layout.fillWidth: true
    implicitHeight: 40
    opacity: enabled ? 1 : Theme.disabledOpacity

    onLevelChanged: {
        if (!pressed)
            value = level
    }
    onMoved: wasMoved = true
    onPressedChanged: {
        if (!pressed && wasMoved)
            committed()
        wasMoved = false
    }
    Component.onCompleted: value = level

    background: Rectangle {
        x: slider.leftPadding
        y: (slider.height - height) / 2
        width: slider.availableWidth
        height: 4
        radius: height / 2
        color: Theme.line

        Rectangle {
            width: slider.position * parent.width
            height: parent.height
            radius: parent.radius
            color: Theme.accent
        }
    }

    handle: Rectangle {
        x: slider.leftPadding + slider.position * (slider.availableWidth - width)
        y: (slider.height - height) / 2
        implicitWidth: 24
        implicitHeight: 24
        radius: width / 2
        color: slider.pressed || slider.visualFocus ? Theme.tint : Theme.surface
        border.color: Theme.accent
        border.width: 2
    }
}
