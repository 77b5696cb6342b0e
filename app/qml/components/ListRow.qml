import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// A line of a list: an icon, a text with a description, and the children at its end.
ItemDelegate {
    id: row

    property string iconName
    property string description
    property color descriptionColor: Theme.secondaryText
    property bool leadsOn: false
    default property alias trailing: trailing.data

    Layout.fillWidth: true
    horizontalPadding: Theme.margin
    verticalPadding: Theme.spacing
    focusPolicy: Qt.TabFocus

    contentItem: RowLayout {
        spacing: 12

        Rectangle {
            visible: row.iconName !== ""
            implicitWidth: 40
            implicitHeight: 40
            radius: Theme.radius
            color: Theme.tint

            Icon {
                anchors.centerIn: parent
                name: row.iconName
            }
        }

        ColumnLayout {
            spacing: 2

            PlainLabel {
                text: row.text
                maximumLineCount: 2
            }

            Caption {
                text: row.description
                color: row.descriptionColor
                maximumLineCount: 4
            }
        }

        Row { id: trailing }

        Icon {
            visible: row.leadsOn
            name: "forward"
        }
    }

    background: ButtonBackground {
        button: row
        implicitHeight: 56
        color: row.highlighted ? Theme.tint : "transparent"
    }
}
