import QtQuick 2.15
import "../components"

// A cover, or a note in its place while there is none to show.
Rectangle {
    property alias source: cover.source
    // What is not in the cache arrives as an image without a size.
    readonly property bool hasCover: cover.status === Image.Ready && cover.implicitWidth > 0

    implicitWidth: 96
    implicitHeight: 96
    color: Theme.background

    Icon {
        anchors.centerIn: parent
        visible: !parent.hasCover
        name: "media"
        size: 40
    }

    Image {
        id: cover

        anchors.fill: parent
        visible: parent.hasCover
        fillMode: Image.PreserveAspectCrop
        mipmap: true
        // The next attempt at a failed download has the same address.
        cache: false
    }
}
