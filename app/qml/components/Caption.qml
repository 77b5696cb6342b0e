import QtQuick 2.15

// A text of second rank, which takes no room while it is empty.
PlainLabel {
    visible: text !== ""
    color: Theme.secondaryText
    font.pixelSize: Theme.smallFontSize
}
