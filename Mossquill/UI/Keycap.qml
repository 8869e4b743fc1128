import QtQuick

// One key of a shortcut as a keycap: the part's text, or the four-square logo for "Win". The look comes
// from the theme's "MqKeycapStyle" and "MqTextBrush", handed in by the view that holds the keycaps.
Rectangle {
    id: keycap
    property string part: ""
    property QtObject keycapStyle: null
    property QtObject textBrush: null
    readonly property color ink: textBrush ? textBrush.color : "#16181b"

    implicitWidth: Math.max(keycapStyle ? keycapStyle.minWidth : 28,
                            (part === "Win" ? 11 : label.implicitWidth)
                            + 2 * (keycapStyle ? keycapStyle.horizontalPadding : 8))
    implicitHeight: keycapStyle ? keycapStyle.height : 26
    color: keycapStyle ? keycapStyle.background : "#ffffff"
    border.color: keycapStyle ? keycapStyle.borderColor : "#d6d2c8"
    border.width: keycapStyle ? keycapStyle.borderWidth : 1
    radius: keycapStyle ? keycapStyle.radius : 4
    Accessible.name: part === "Win" ? "Windows logo key" : part

    Text {
        id: label
        objectName: "KeycapText"
        visible: keycap.part !== "Win"
        anchors.centerIn: parent
        text: keycap.part
        textFormat: Text.PlainText
        color: keycap.ink
        font.pixelSize: 12
        font.weight: Font.DemiBold
    }

    // The four-square logo, 11 x 11: squares of 5 with a gap of 1, so the gap stays a whole pixel.
    Item {
        objectName: "WindowsLogo"
        visible: keycap.part === "Win"
        anchors.centerIn: parent
        width: 11
        height: 11
        Repeater {
            model: 4
            Rectangle {
                width: 5
                height: 5
                x: (index % 2) * 6
                y: Math.floor(index / 2) * 6
                color: keycap.ink
            }
        }
    }
}
