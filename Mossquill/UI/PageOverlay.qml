import QtQuick

// The layer over the panel's page: while the page loads, a pale skeleton of an inbox and a running line;
// when it cannot be shown, a card with a glyph, the reason, a live line and the buttons. Every value is the
// model's; the code fills the skeleton's two panels, sizes its side column and begins and stops "Shimmer"
// and "Pulse".
Item {
    id: overlay
    objectName: "PageOverlay"

    // The desktop's dark theme, where the host hands one in.
    property bool dark: typeof theme !== "undefined" && theme !== null && theme.dark === true

    // The skeleton stands for the page itself, which is light; the card follows the desktop.
    readonly property color pageColor: "#fbfcf9"
    readonly property color backdrop: dark ? "#1c1c1b" : pageColor
    readonly property color cardColor: dark ? "#2b2a28" : "#ffffff"
    readonly property color cardEdge: dark ? "#3b3a37" : "#e6e2d8"
    readonly property color ink: dark ? "#f3f2ef" : "#1f1e1c"
    readonly property color quietInk: dark ? "#c9c5bc" : "#5e5a52"
    readonly property color accent: dark ? "#8fbf73" : "#3f6b2e"
    readonly property color accentInk: dark ? "#142010" : "#ffffff"
    readonly property int bandHeight: 32

    Rectangle {
        anchors.fill: parent
        visible: model.Covering
        color: model.SkeletonVisibility ? overlay.pageColor : overlay.backdrop
    }

    // The skeleton. Its panels are filled by the code; the side column's width is the code's too.
    Item {
        id: skeleton
        objectName: "Skeleton"
        anchors.fill: parent
        anchors.topMargin: overlay.bandHeight + 12
        anchors.leftMargin: 12
        anchors.rightMargin: 24
        anchors.bottomMargin: 12
        visible: model.SkeletonVisibility
        clip: true

        Item {
            id: sideColumn
            objectName: "SideColumn"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 289

            Rectangle {
                id: sideBorder
                objectName: "SideBorder"
                anchors.fill: parent
                anchors.rightMargin: 25
                radius: 12
                color: "#f6f4ef"

                Column {
                    id: sidePanel
                    objectName: "SidePanel"
                    property var shapes: []
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 10

                    Repeater {
                        model: sidePanel.shapes
                        // The gap spans the panel: a column leaves out items without a width.
                        delegate: Item {
                            width: modelData.stretch || modelData.kind === "spacer"
                                   ? sidePanel.width
                                   : (modelData.width !== undefined ? modelData.width : 0)
                            height: modelData.height + modelData.marginBottom

                            Rectangle {
                                width: parent.width
                                height: modelData.height
                                radius: modelData.radius
                                visible: modelData.kind !== "spacer"
                                color: modelData.fill !== undefined ? modelData.fill : "transparent"
                            }
                        }
                    }
                }
            }
        }

        Column {
            id: mainPanel
            objectName: "MainPanel"
            property var heading: []
            property var rows: []
            anchors.left: sideColumn.right
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: 16
            anchors.leftMargin: 8
            spacing: 22

            Repeater {
                model: mainPanel.heading
                delegate: Rectangle {
                    width: modelData.width !== undefined ? modelData.width : mainPanel.width
                    height: modelData.height
                    radius: modelData.radius
                    color: modelData.fill
                }
            }

            Repeater {
                model: mainPanel.rows
                delegate: Row {
                    id: row
                    property var record: modelData
                    width: mainPanel.width
                    spacing: record.columnSpacing

                    Rectangle {
                        width: row.record.picture.width
                        height: row.record.picture.height
                        radius: Math.min(width, height) / 2
                        color: row.record.picture.fill
                    }

                    Column {
                        id: lines
                        width: row.width - row.record.picture.width - row.spacing
                        topPadding: row.record.topMargin
                        spacing: row.record.lineSpacing

                        Repeater {
                            model: row.record.lines
                            delegate: Item {
                                width: lines.width
                                height: modelData.height
                                opacity: modelData.opacity

                                Rectangle {
                                    width: parent.width * modelData.fraction
                                    height: parent.height
                                    radius: modelData.radius
                                    color: modelData.fill
                                }
                            }
                        }
                    }
                }
            }
        }

        // A soft sheen that sweeps over the skeleton while "Shimmer" runs.
        // The sheen moves in steps of 50 ms: on a display without a GPU every changed frame recomposes the
        // whole panel on the UI thread, where the page's own load waits.
        Rectangle {
            id: sheen
            property real sweep: 0
            readonly property int steps: 28
            width: 220
            height: parent.height
            x: -width + Math.round(sweep * steps) / steps * (skeleton.width + width)
            visible: shimmer.running
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: "#00ffffff" }
                GradientStop { position: 0.5; color: "#8cffffff" }
                GradientStop { position: 1.0; color: "#00ffffff" }
            }
        }
    }

    SequentialAnimation {
        id: shimmer
        objectName: "Shimmer"
        loops: Animation.Infinite
        NumberAnimation {
            target: sheen
            property: "sweep"
            from: 0
            to: 1
            duration: 1400
            easing.type: Easing.InOutQuad
        }
        PauseAnimation { duration: 300 }
    }

    // The live line's dot swells and shrinks by this while "Pulse" runs.
    property real dotPulse: 1

    SequentialAnimation {
        objectName: "Pulse"
        loops: Animation.Infinite
        onStopped: overlay.dotPulse = 1
        NumberAnimation { target: overlay; property: "dotPulse"; from: 1; to: 1.6; duration: 700; easing.type: Easing.OutQuad }
        NumberAnimation { target: overlay; property: "dotPulse"; to: 1; duration: 700; easing.type: Easing.InQuad }
    }

    // The progress line across the top, under the band's drag area.
    Item {
        id: progressLine
        objectName: "ProgressLine"
        property bool indeterminate: model.LineRunning
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 3
        visible: model.LineVisibility
        clip: true

        Rectangle {
            id: runner
            width: parent.width * 0.3
            height: parent.height
            radius: 1.5
            color: overlay.accent
            NumberAnimation on x {
                running: progressLine.indeterminate && progressLine.visible
                loops: Animation.Infinite
                from: -runner.width
                to: overlay.width
                duration: 1300
                easing.type: Easing.InOutSine
            }
        }
    }

    // The card. Its content is made the first time it is shown and kept from then on: most starts never show
    // it, and its texts and drawings would be made on the UI thread before the page starts to load.
    Rectangle {
        id: card
        objectName: "Card"
        readonly property bool wanted: model.MessageVisibility
        visible: wanted
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: overlay.bandHeight / 2
        width: Math.min(460, overlay.width - 48)
        height: content.implicitHeight + 56
        radius: 10
        color: overlay.cardColor
        border.color: overlay.cardEdge
        border.width: 1
        onWantedChanged: if (wanted) content.active = true
        Component.onCompleted: if (wanted) content.active = true

        Loader {
            id: content
            objectName: "CardContent"
            active: false
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 28
            sourceComponent: cardContent
        }
    }

    Component {
        id: cardContent

        Column {
            spacing: 10

            GlyphIcon {
                objectName: "Glyph"
                glyph: model.Glyph
                color: model.GlyphBrush
                size: 40
            }

            Item { width: 1; height: 2 }

            Text {
                objectName: "Title"
                width: parent.width
                text: model.Title
                color: overlay.ink
                font.pixelSize: 20
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }

            Text {
                objectName: "Line1"
                width: parent.width
                text: model.Line1
                color: overlay.quietInk
                font.pixelSize: 14
                lineHeight: 1.15
                wrapMode: Text.Wrap
            }

            Text {
                objectName: "Line2"
                width: parent.width
                text: model.Line2
                visible: model.Line2Visibility
                color: overlay.quietInk
                font.pixelSize: 14
                lineHeight: 1.15
                wrapMode: Text.Wrap
            }

            Row {
                objectName: "LiveLine"
                visible: model.LiveVisibility
                spacing: 8
                height: 20

                Item {
                    id: ringItem
                    objectName: "Ring"
                    property bool active: model.RingActive
                    visible: model.RingVisibility
                    width: 16
                    height: 16
                    anchors.verticalCenter: parent.verticalCenter

                    Canvas {
                        id: ring
                        anchors.fill: parent
                        property color tint: overlay.accent
                        onTintChanged: requestPaint()
                        onPaint: {
                            var ctx = getContext("2d")
                            ctx.reset()
                            ctx.lineWidth = 2
                            ctx.lineCap = "round"
                            ctx.strokeStyle = tint
                            ctx.beginPath()
                            ctx.arc(width / 2, height / 2, width / 2 - 1.5, 0, Math.PI * 1.5)
                            ctx.stroke()
                        }
                        RotationAnimation on rotation {
                            running: ringItem.active && ringItem.visible
                            loops: Animation.Infinite
                            from: 0
                            to: 360
                            duration: 900
                        }
                    }
                }

                Item {
                    objectName: "Dot"
                    visible: model.DotVisibility
                    width: 16
                    height: 16
                    anchors.verticalCenter: parent.verticalCenter

                    Rectangle {
                        objectName: "DotEllipse"
                        anchors.centerIn: parent
                        width: 8
                        height: 8
                        radius: 4
                        color: overlay.quietInk
                        transform: Scale {
                            objectName: "DotScale"
                            origin.x: 4
                            origin.y: 4
                            xScale: overlay.dotPulse
                            yScale: overlay.dotPulse
                        }
                    }
                }

                Text {
                    objectName: "LiveText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: model.LiveText
                    color: overlay.ink
                    font.pixelSize: 13
                }
            }

            Text {
                objectName: "Detail"
                width: parent.width
                text: model.Detail
                visible: model.DetailVisibility
                color: overlay.quietInk
                font.pixelSize: 12
                font.family: "monospace"
                wrapMode: Text.WrapAnywhere
            }

            Item { width: 1; height: 6 }

            Row {
                spacing: 8

                CardButton {
                    objectName: "PrimaryButton"
                    text: model.PrimaryText
                    enabled: model.NotBusy
                    visible: model.PrimaryVisibility
                    filled: true
                    fill: overlay.accent
                    ink: overlay.accentInk
                    edge: overlay.accent
                    onClicked: model.Primary_Click()
                }

                CardButton {
                    objectName: "SecondaryButton"
                    text: model.SecondaryText
                    enabled: model.SecondaryEnabled
                    fill: overlay.cardColor
                    ink: overlay.ink
                    edge: overlay.cardEdge
                    onClicked: model.Secondary_Click()
                }
            }
        }
    }
}
