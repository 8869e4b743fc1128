import QtQuick

// One part of a shortcut on a keycap: "Win" as the four-square logo, any other part as its text. The text
// comes in as a property, so a key's name is shown as it is and never read as markup. The look is the
// shared resources' "MqKeycapStyle" and "MqTextBrush".
Rectangle {
    id: cap
    objectName: "Keycap"

    property string text: ""
    readonly property bool logo: text === "Win"

    // Read as one piece: the logo by its key's name, any other part by its label.
    Accessible.role: Accessible.StaticText
    Accessible.name: logo ? "Windows logo key" : text

    Theme {
        id: shared
        visible: false
    }
    readonly property QtObject style: shared.mqKeycapStyle
    readonly property QtObject textBrush: shared.mqTextBrush

    implicitWidth: Math.max(style.minWidth, (logo ? logoMark.width : label.implicitWidth) + 2 * style.horizontalPadding)
    implicitHeight: style.height
    width: implicitWidth
    height: implicitHeight
    radius: style.radius
    color: style.background
    border.width: style.borderWidth
    border.color: style.borderColor

    Text {
        id: label
        objectName: "KeycapText"
        anchors.centerIn: parent
        visible: !cap.logo
        text: cap.logo ? "" : cap.text
        textFormat: Text.PlainText
        Accessible.ignored: true
        color: cap.textBrush.color
        font.pixelSize: 12
        font.weight: Font.DemiBold
    }

    // Four 7.5-unit squares with a one-unit gap, drawn 11 by 11: whole pixels, so the gaps show.
    Item {
        id: logoMark
        objectName: "WindowsLogo"
        anchors.centerIn: parent
        visible: cap.logo
        width: 11
        height: 11
        Accessible.ignored: true

        Repeater {
            model: 4
            Rectangle {
                x: (index % 2) * 6
                y: Math.floor(index / 2) * 6
                width: 5
                height: 5
                color: cap.textBrush.color
            }
        }
    }
}
