import QtQuick 2.15
import QtQuick.Layouts 1.15
import Moorline.UI 0.6
import "../components"

// The rows of a layout. Shift, ctrl and alt hold for the next key.
ColumnLayout {
    id: keyboard

    required property KeyboardLayoutProvider provider
    property bool showsSymbols: false
    property var held: ({})

    // The protocol's codes for the keys that have no text.
    readonly property var specialKeys: ({
        backspace: 1, left: 4, up: 5, right: 6, down: 7, enter: 12, esc: 14,
        F1: 21, F2: 22, F3: 23, F4: 24, F5: 25, F6: 26,
        F7: 27, F8: 28, F9: 29, F10: 30, F11: 31, F12: 32
    })
    readonly property var glyphs: ({
        backspace: "⌫", left: "←", up: "↑", right: "→", down: "↓", enter: "↵", shift: "⇧"
    })

    signal typed(string key, int specialKey, bool shift, bool ctrl, bool alt)

    function meaningOf(key, shifted) {
        if (showsSymbols && key.symView)
            return shifted && key.symView2 || key.symView
        return shifted && key.captionShifted || key.caption
    }

    function isModifier(meaning) {
        return ["shift", "ctrl", "alt"].includes(meaning)
    }

    function isViewSwitch(meaning) {
        return ["?123", "ABC"].includes(meaning)
    }

    function press(key) {
        const meaning = meaningOf(key, held.shift)
        if (isViewSwitch(meaning)) {
            showsSymbols = !showsSymbols
        } else if (isModifier(meaning)) {
            held = Object.assign({}, held, { [meaning]: !held[meaning] })
        } else {
            const code = specialKeys[meaning] || 0
            // Where shift only chose another key, as F7 for F1, the peer must not see it held.
            const isShiftSpent = meaning !== meaningOf(key, false) && (code !== 0 || showsSymbols)
            typed(code ? "" : meaning, code, !!held.shift && !isShiftSpent, !!held.ctrl, !!held.alt)
            held = {}
        }
    }

    spacing: 6

    Repeater {
        model: ["row1", "row2", "row3", "row4", "row5"]

        RowLayout {
            id: row

            required property string modelData

            spacing: 3

            Repeater {
                model: keyboard.provider[row.modelData]

                KeyButton {
                    required property var modelData
                    readonly property string meaning: keyboard.meaningOf(modelData,
                                                                         keyboard.held.shift)

                    Layout.preferredWidth: meaning === " " ? 120 : 40
                    horizontalPadding: 0
                    enabled: meaning !== ""
                    opacity: enabled ? 1 : 0
                    text: keyboard.glyphs[meaning] || meaning
                    highlighted: !!keyboard.held[meaning]
                    autoRepeat: !keyboard.isModifier(meaning) && !keyboard.isViewSwitch(meaning)
                    autoRepeatDelay: 500
                    autoRepeatInterval: keyboard.provider.repeatInterval
                    onClicked: keyboard.press(modelData)
                    onDownChanged: {
                        if (!keyboard.provider.feedback)
                            return
                        if (down)
                            keyboard.provider.pressFeedback()
                        else
                            keyboard.provider.releaseFeedback()
                    }
                }
            }
        }
    }
}
