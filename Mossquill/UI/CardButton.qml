import QtQuick

// A push button of a card: its text on a rounded face, dimmed and deaf while disabled. Assistive technology
// reads it as a button by its text and presses it as a click would. A tab stop: focused, it shows the focus
// mark, and Space or Enter presses it as a click does.
Rectangle {
    id: button
    property string text: ""
    property bool filled: false
    property color fill: "#ffffff"
    property color ink: "#1f1e1c"
    property color edge: "#e6e2d8"
    signal clicked()

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()

    activeFocusOnTab: true
    Keys.onPressed: (event) => {
        if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
            return
        event.accepted = true
        if (button.enabled && !event.isAutoRepeat)
            button.clicked()
    }

    implicitWidth: label.implicitWidth + 32
    implicitHeight: 32
    radius: 6
    color: area.pressed ? Qt.darker(fill, 1.08) : area.containsMouse ? Qt.darker(fill, 1.04) : fill
    border.width: 1
    border.color: edge
    opacity: enabled ? 1 : 0.45

    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        color: button.ink
        font.pixelSize: 14
        font.weight: button.filled ? Font.DemiBold : Font.Normal
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        onClicked: button.clicked()
    }

    FocusMark {
        radius: button.radius
    }
}
