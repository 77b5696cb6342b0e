import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Fills a page with a centred column that does not scroll.
Control {
    default property alias content: column.data

    anchors.fill: parent
    horizontalPadding: Theme.sideMargin(width)
    verticalPadding: Theme.margin

    contentItem: ColumnLayout {
        id: column

        spacing: Theme.spacing
    }
}
