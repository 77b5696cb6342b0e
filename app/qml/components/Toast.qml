import QtQuick 2.15
import QtQuick.Controls 2.15

// Confirms for a moment an action whose effect shows only on the other device.
Control {
    id: toast

    function show(text) {
        label.text = text
        timer.restart()
    }

    visible: opacity > 0
    opacity: timer.running ? 1 : 0
    horizontalPadding: Theme.margin
    verticalPadding: 12

    contentItem: PlainLabel {
        id: label

        color: Theme.surface
        maximumLineCount: 2
    }

    background: Rectangle {
        color: Theme.text
        radius: Theme.radius
    }

    Behavior on opacity { NumberAnimation {} }

    Timer {
        id: timer

        interval: 2000
    }
}
