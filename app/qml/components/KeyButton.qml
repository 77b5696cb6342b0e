import QtQuick 2.15

// A key of a keyboard or a mouse, for which the second of two quick taps counts as well.
TextButton {
    onDoubleClicked: clicked()
}
