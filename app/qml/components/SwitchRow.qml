import QtQuick 2.15

// A line that is switched by a tap anywhere on it.
ListRow {
    id: row

    checkable: true

    Rectangle {
        width: 44
        height: 26
        radius: height / 2
        color: row.checked ? Theme.accent : Theme.line

        Rectangle {
            x: row.checked ? parent.width - width - y : y
            y: 3
            width: parent.height - 2 * y
            height: width
            radius: width / 2
            color: Theme.surface

            Behavior on x { NumberAnimation { duration: 100 } }
        }
    }
}
