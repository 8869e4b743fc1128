import QtQuick

// Where the keyboard focus is: two rings just outside a control, a dark one over a light one in the light
// theme and the other way round in the dark, so the mark shows on every face and every background. Shown
// while the control it rings has the focus.
Item {
    id: mark
    objectName: "FocusMark"

    // The control it rings: the item it lies in.
    property Item control: parent
    // The control's own corner radius.
    property real radius: 6
    readonly property bool dark: typeof theme !== "undefined" && theme !== null && theme.dark === true

    anchors.fill: parent
    anchors.margins: -3
    visible: control !== null && control.activeFocus
    z: 1000

    Rectangle {
        anchors.fill: parent
        radius: mark.radius + 3
        color: "transparent"
        border.width: 2
        border.color: mark.dark ? "#ffffff" : "#16181b"
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        radius: mark.radius + 1
        color: "transparent"
        border.width: 1
        border.color: mark.dark ? "#b3000000" : "#b3ffffff"
    }
}
