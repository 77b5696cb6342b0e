import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import "components"
import "pages"

// The window's contents: a stack of pages, with the device list at its bottom.
StackView {
    id: stack

    function openDevice(deviceId, operation) {
        pop(null, StackView.Immediate)
        push(devicePage, { deviceId: deviceId }, operation)
    }

    width: 400
    height: 800
    focus: true
    font.pixelSize: Theme.fontSize

    palette {
        button: Theme.tint
        buttonText: Theme.text
        dark: Theme.accent
        highlight: Theme.accent
        midlight: Theme.line
        text: Theme.text
    }

    background: Rectangle { color: Theme.background }

    pushEnter: PageTransition { offset: 32 }
    pushExit: PageTransition { offset: -32; enters: false }
    popEnter: PageTransition { offset: -32 }
    popExit: PageTransition { offset: 32; enters: false }

    initialItem: DeviceListPage {
        onDeviceChosen: stack.openDevice(deviceId, StackView.PushTransition)
    }

    Component {
        id: devicePage

        DevicePage {}
    }

    Connections {
        target: ui

        function onOpeningDevicePage(deviceId) {
            stack.openDevice(deviceId, StackView.Immediate)
            ui.showMainWindow()
            stack.Window.window.raise()
            stack.Window.window.requestActivate()
        }
    }

    Shortcut {
        sequences: ["Esc", "Back", "Alt+Left"]
        onActivated: stack.pop()
    }

    Shortcut {
        sequence: "Ctrl+W"
        onActivated: stack.Window.window.close()
    }
}
