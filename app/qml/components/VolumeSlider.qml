import QtQuick 2.15
import QtQuick.Layouts 1.15

// A volume between 0 and 1 with its percentage. A negative level is one that is not known.
RowLayout {
    id: volume

    required property real level

    signal moved(real value)

    LevelSlider {
        id: slider

        level: volume.level
        Accessible.name: i18n("Volume")
        onMoved: volume.moved(value)
    }

    Caption {
        Layout.fillWidth: false
        Layout.preferredWidth: 44
        text: volume.level < 0 ? "?" : i18n("%1%", Math.round(100 * slider.value))
        horizontalAlignment: Text.AlignRight
    }
}
