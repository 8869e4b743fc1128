import QtQuick

// An indeterminate progress ring: an arc turning while active.
Item {
    id: ring
    property bool active: false
    property color color: "#3f6b2e"
    property int size: 20

    implicitWidth: size
    implicitHeight: size

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.strokeStyle = ring.color
            ctx.lineWidth = 2
            ctx.lineCap = "round"
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, width / 2 - 2, 0, Math.PI * 1.4)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: ring.active && ring.visible
        }
    }
    onColorChanged: arc.requestPaint()
}
