import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../components"

// Reports how far a finger moves on it, and a tap if it stayed in place.
Rectangle {
    id: surface

    // The least distance that is worth reporting.
    property int step: 1

    signal dragged(int dx, int dy)
    signal tapped()

    Layout.fillHeight: true
    color: Theme.surface
    radius: Theme.radius
    border.color: area.pressed ? Theme.accent : Theme.line

    MouseArea {
        id: area

        property point reported
        property bool isDragging: false

        anchors.fill: parent

        onPressed: {
            reported = Qt.point(mouse.x, mouse.y)
            isDragging = false
        }
        onPositionChanged: {
            const dx = Math.round(mouse.x - reported.x)
            const dy = Math.round(mouse.y - reported.y)
            // No finger taps without slipping a little.
            if (Math.hypot(dx, dy) < (isDragging ? surface.step : Qt.styleHints.startDragDistance))
                return

            isDragging = true
            reported = Qt.point(reported.x + dx, reported.y + dy)
            surface.dragged(dx, dy)
        }
        onReleased: {
            if (!isDragging)
                surface.tapped()
        }
    }
}
