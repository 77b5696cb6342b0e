import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Every text is shown with this, never with the label of a control. Those guess at the format, and
// a name from a peer that looks like markup would make them fetch the images that it refers to.
Label {
    Layout.fillWidth: true
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    elide: Text.ElideRight
    color: Theme.text
}
