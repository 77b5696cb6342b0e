pragma Singleton
import QtQuick 2.15

// The colours and measures that all pages share. The icon files are drawn in the accent colour.
QtObject {
    readonly property color background: "#f1f5f7"
    readonly property color surface: "#ffffff"
    readonly property color line: "#d3dde2"
    readonly property color text: "#17262e"
    readonly property color secondaryText: "#566872"
    readonly property color accent: "#0b6a85"
    readonly property color tint: "#dcedf3"
    readonly property color danger: "#b3302a"

    readonly property int smallFontSize: 13
    readonly property int fontSize: 15
    readonly property int largeFontSize: 19

    readonly property int spacing: 8
    readonly property int margin: 16
    readonly property int radius: 10
    readonly property int touchSize: 48
    readonly property int maximumColumnWidth: 640
    readonly property real disabledOpacity: 0.35

    // What centres a column on a page of this width.
    function sideMargin(width) {
        return Math.max(margin, Math.round((width - maximumColumnWidth) / 2))
    }
}
