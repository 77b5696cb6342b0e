import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Moorline.Api 0.6
import "../components"

PluginPage {
    id: page

    readonly property ShareApi share: device.getShareApi()
    // Kept out here, so that a lost connection does not take the text with it.
    property string draft
    // A "file:" link would send the file that it names.
    readonly property bool isLink: /^(?!file:)[a-z][a-z0-9+.-]*:\S+$/i.test(draft.trim())

    pluginId: "moorline_share"
    title: i18n("Send text or link")

    ScrollColumn {
        TextArea {
            id: editor

            Layout.fillWidth: true
            Layout.minimumHeight: 160
            padding: 12
            leftPadding: 12
            text: page.draft
            placeholderText: i18n("A text, or a link with https://")
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            background: FieldBackground {}
            onTextChanged: page.draft = text
            Component.onCompleted: forceActiveFocus()
        }

        RowLayout {
            spacing: Theme.spacing

            TextButton {
                enabled: page.isLink
                text: i18n("Send as link")
                highlighted: page.isLink
                onClicked: {
                    page.share.shareUrl(page.draft.trim())
                    page.announce(i18n("Link sent"))
                    editor.clear()
                }
            }

            TextButton {
                enabled: page.draft !== ""
                text: i18n("Send as text")
                highlighted: !page.isLink
                onClicked: {
                    page.share.shareText(page.draft)
                    page.announce(i18n("Text sent"))
                    editor.clear()
                }
            }
        }
    }
}
