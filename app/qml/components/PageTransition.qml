import QtQuick 2.15

// Fades a page in or out, while it moves a little to the side.
Transition {
    id: transition

    property bool enters: true
    // Where the page is while it cannot be seen.
    property real offset
    readonly property int duration: 150

    NumberAnimation {
        property: "opacity"
        from: transition.enters ? 0 : 1
        to: transition.enters ? 1 : 0
        duration: transition.duration
    }

    NumberAnimation {
        property: "x"
        from: transition.enters ? transition.offset : 0
        to: transition.enters ? 0 : transition.offset
        duration: transition.duration
        easing.type: Easing.OutCubic
    }
}
