import QtQuick

// A glyph of the icon font's code points, drawn from the outline shipped here for it (on a 24-pixel grid)
// in one colour; a code point without an outline draws nothing.
Item {
    id: icon
    property string glyph: ""
    property color color: "#000000"
    property int size: 24

    implicitWidth: size
    implicitHeight: size

    // Outlines by code point: lines stroked, dots filled.
    readonly property var outlines: ({
        "\uE783": { stroke: "M12 3 A9 9 0 1 1 11.99 3 Z M12 7.2 L12 13.2", fill: "M12 15.6 A1.15 1.15 0 1 1 11.99 15.6 Z" },
        "\uE774": { stroke: "M12 3 A9 9 0 1 1 11.99 3 Z M12 3 C8.2 6.2 8.2 17.8 12 21 M12 3 C15.8 6.2 15.8 17.8 12 21 M3.2 12 L20.8 12 M4.6 7.6 L19.4 7.6 M4.6 16.4 L19.4 16.4", fill: "" },
        "\uF384": { stroke: "M2.6 9.2 C7.8 4.6 16.2 4.6 21.4 9.2 M5.7 12.5 C9.3 9.5 14.7 9.5 18.3 12.5 M8.8 15.7 C10.7 14.3 13.3 14.3 15.2 15.7 M4 3.5 L20 19.5", fill: "M12 17.6 A1.3 1.3 0 1 1 11.99 17.6 Z" }
    })
    readonly property var outline: glyph.length > 0 && outlines[glyph] !== undefined ? outlines[glyph] : null

    onColorChanged: canvas.requestPaint()
    onOutlineChanged: canvas.requestPaint()

    Canvas {
        id: canvas
        anchors.fill: parent
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            if (icon.outline === null)
                return
            ctx.scale(width / 24, height / 24)
            ctx.strokeStyle = icon.color
            ctx.fillStyle = icon.color
            ctx.lineWidth = 1.6
            ctx.lineCap = "round"
            ctx.lineJoin = "round"
            ctx.path = icon.outline.stroke
            ctx.stroke()
            if (icon.outline.fill.length > 0) {
                ctx.path = icon.outline.fill
                ctx.fill()
            }
        }
    }
}
