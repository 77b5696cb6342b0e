import QtQuick 2.15
import QtQuick.Layouts 1.15

// Says in a picture and a few words why there is nothing else to see.
ColumnLayout {
    id: notice

    required property string iconName
    property alias text: label.text
    property alias hint: hint.text

    Layout.margins: Theme.margin
    Layout.topMargin: 3 * Theme.margin
    spacing: Theme.spacing

    Icon {
        Layout.alignment: Qt.AlignHCenter
        name: notice.iconName
        size: 64
    }

    PlainLabel {
        id: label

        visible: text !== ""
        font.pixelSize: Theme.largeFontSize
        horizontalAlignment: Text.AlignHCenter
    }

    Caption {
        id: hint

        font.pixelSize: Theme.fontSize
        horizontalAlignment: Text.AlignHCenter
    }
}
