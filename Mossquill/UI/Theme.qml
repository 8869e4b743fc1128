import QtQuick

// The program's shared resources, each a named object; the values follow the theme.
Item {
    objectName: "Theme"

    // The resources by their keys, for markup that holds a theme of its own.
    readonly property QtObject mqTextBrush: textBrush
    readonly property QtObject mqKeycapStyle: keycapStyle

    QtObject {
        id: textBrush
        objectName: "MqTextBrush"
        property color color: theme.dark ? "#f4f2ee" : "#16181b"
    }

    QtObject {
        id: keycapStyle
        objectName: "MqKeycapStyle"
        property color background: theme.dark ? "#2b2c2f" : "#ffffff"
        property color borderColor: theme.dark ? "#4a4b4f" : "#d6d2c8"
        property real borderWidth: 1
        property real radius: 4
        property real minWidth: 28
        property real height: 26
        property real horizontalPadding: 8
    }
}
