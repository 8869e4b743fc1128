import QtQuick

// A note under a setting: a tinted strip with its text, in the Info, Warn or Danger look.
Rectangle {
    id: strip
    property int kind: 0
    property string text: ""
    property bool dark: false
    readonly property var tones: dark
        ? [["#1f2a36", "#8cb4e0", "#e6eef8"], ["#35301c", "#d6b25a", "#f5ecd0"], ["#3a2020", "#e07a7a", "#f8e0e0"]]
        : [["#eef4fb", "#9cc0e6", "#1d3a5c"], ["#fdf6e3", "#e3c26b", "#5a4410"], ["#fcecec", "#e49a9a", "#6b1c1c"]]
    readonly property var tone: tones[Math.max(0, Math.min(2, kind))]

    implicitHeight: label.implicitHeight + 16
    radius: 6
    color: tone[0]
    border.color: tone[1]
    border.width: 1

    Text {
        id: label
        objectName: "NoteText"
        x: 10
        y: 8
        width: strip.width - 20
        text: strip.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: strip.tone[2]
        font.pixelSize: 12
    }
}
