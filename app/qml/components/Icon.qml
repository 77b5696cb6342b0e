import QtQuick 2.15

// One of the pictures in the icons folder.
Image {
    required property string name
    property int size: 24

    source: name ? "../icons/" + name + ".svg" : ""
    sourceSize: Qt.size(size, size)
}
