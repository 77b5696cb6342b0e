import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// A column of things that belong together, below an optional heading.
ColumnLayout {
    id: card

    property alias title: heading.text
    property alias padding: pane.padding
    default property alias content: column.data

    spacing: Theme.spacing

    Caption {
        id: heading

        leftPadding: Theme.margin
        maximumLineCount: 1
        font.bold: true
    }

    Pane {
        id: pane

        Layout.fillWidth: true
        padding: 0

        contentItem: ColumnLayout {
            id: column

            spacing: card.padding / 2
        }

        background: Rectangle {
            color: Theme.surface
            radius: Theme.radius
        }
    }
}
