import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Fills a page with a centred column that scrolls.
Flickable {
    id: flickable

    default property alias content: column.data

    anchors.fill: parent
    contentHeight: column.height + 2 * Theme.margin
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: column

        x: Theme.sideMargin(flickable.width)
        y: Theme.margin
        width: flickable.width - 2 * Theme.sideMargin(flickable.width)
        spacing: Theme.margin
    }
}
