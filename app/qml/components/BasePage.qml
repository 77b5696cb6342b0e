import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Templates 2.15 as T
import QtQuick.Window 2.15

// A page with its title bar. The window is full screen and has no frame, so the bar also holds the
// way back and the way out.
Page {
    id: page

    readonly property T.StackView stack: StackView.view
    property alias actions: actions.data

    function announce(text) {
        toast.show(text)
    }

    background: Rectangle { color: Theme.background }

    header: ToolBar {
        horizontalPadding: Theme.sideMargin(page.width) - 12
        verticalPadding: 4
        background: Rectangle { color: Theme.surface }

        contentItem: RowLayout {
            spacing: 0

            IconButton {
                visible: page.StackView.index > 0
                iconName: "back"
                text: i18n("Back")
                onClicked: page.stack.pop()
            }

            PlainLabel {
                leftPadding: 12
                text: page.title
                font.pixelSize: Theme.largeFontSize
                wrapMode: Text.NoWrap
                maximumLineCount: 1
            }

            Row { id: actions }

            IconButton {
                iconName: "close"
                text: i18n("Close window")
                onClicked: page.Window.window.close()
            }
        }
    }

    Toast {
        id: toast

        parent: page
        x: (page.width - width) / 2
        y: page.height - height - 2 * Theme.touchSize
        z: 1
        width: Math.min(implicitWidth, page.width - 2 * Theme.sideMargin(page.width))
    }
}
