import QtQuick 2.15

// Something that a plugin lets the user do: either on a page of its own, or at once.
QtObject {
    required property string pluginId
    required property string iconName
    required property string text
    property Component page

    signal triggered()
}
