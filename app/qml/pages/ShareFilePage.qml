import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Qt.labs.folderlistmodel 2.15
import Moorline.Api 0.6
import Moorline.Qml 0.6 as Helpers
import "../components"

PluginPage {
    id: page

    readonly property ShareApi share: device.getShareApi()
    // Both are paths.
    property string folder
    property string chosenFile

    function escaped(path) {
        return path.split("/").map(encodeURIComponent).join("/")
    }

    pluginId: "moorline_share"
    title: i18n("Send a file")
    onFolderChanged: chosenFile = ""

    FixedColumn {
        FolderListModel {
            id: entries

            showDirsFirst: true
            sortCaseSensitive: false

            // It starts in the working folder, which for an application is the user's home.
            Component.onCompleted: {
                if (page.folder === "")
                    page.folder = decodeURIComponent(String(folder).slice("file://".length))
                // The model reads the path of its URL as a URL again, and would cut it at a "#".
                folder = Qt.binding(() => "file://" + page.escaped(page.escaped(page.folder)))
            }
        }

        RowLayout {
            IconButton {
                enabled: page.folder !== "/"
                iconName: "up"
                text: i18n("Parent folder")
                onClicked: page.folder = Helpers.Path.dirname(page.folder)
            }

            Caption {
                text: page.folder
                wrapMode: Text.NoWrap
                elide: Text.ElideLeft
            }
        }

        Notice {
            visible: entries.status === FolderListModel.Ready && entries.count === 0
            iconName: "folder"
            text: i18n("This folder is empty")
        }

        ListView {
            id: list

            Layout.fillWidth: true
            Layout.fillHeight: true
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            model: entries
            ScrollBar.vertical: ScrollBar {}

            delegate: ListRow {
                required property string fileName
                required property string filePath
                required property real fileSize
                required property bool fileIsDir

                width: list.width
                iconName: fileIsDir ? "folder" : "file"
                text: fileName
                description: fileIsDir ? "" : Helpers.Humanize.bytes(fileSize)
                leadsOn: fileIsDir
                highlighted: filePath === page.chosenFile
                onClicked: {
                    if (fileIsDir)
                        page.folder = filePath
                    else
                        page.chosenFile = filePath
                }
            }
        }

        TextButton {
            enabled: page.chosenFile !== ""
            text: i18nc("@action", "Send")
            highlighted: true
            onClicked: {
                page.share.shareUrl("file://" + page.escaped(page.chosenFile))
                page.announce(i18n("Sending the file"))
                page.chosenFile = ""
            }
        }
    }
}
