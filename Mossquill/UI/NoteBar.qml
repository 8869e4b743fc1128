import QtQuick

// One note: a glyph and a sentence in the tone of its kind (0 information, 1 warning, 2 danger), and an
// optional element after the sentence (a button, say). The warning and danger tones lay a tinted layer over
// the body; every layer follows the strip's corner radius.
Item {
    id: strip
    objectName: "NoteBar"

    property int kind: 0
    property string text: ""
    property Item actions: null
    property real cornerRadius: 6

    // The tone tests the strip's parts are shown by.
    function isInfo(k) { return k === 0 }
    function isWarn(k) { return k === 1 }
    function isDanger(k) { return k === 2 }

    readonly property bool dark: typeof theme !== "undefined" && theme !== null && theme.dark === true

    implicitWidth: 360
    implicitHeight: Math.max(40, line.implicitHeight + 20, actionsSlot.height + 12)

    // The element shown after the sentence; an element given up goes back to nobody.
    property Item shownActions: null
    onActionsChanged: {
        if (shownActions !== null && shownActions !== actions)
            shownActions.parent = null
        shownActions = actions
        if (actions !== null)
            actions.parent = actionsSlot
    }

    Rectangle {
        id: body
        objectName: "Body"
        anchors.fill: parent
        radius: strip.cornerRadius
        color: strip.dark ? "#2b2c2f" : "#f3f1ec"
        border.width: 1
        border.color: strip.dark ? "#3a3b3f" : "#e4e0d6"
    }
    Rectangle {
        objectName: "WarnLayer"
        anchors.fill: parent
        radius: strip.cornerRadius
        visible: strip.isWarn(strip.kind)
        color: strip.dark ? "#3a3020" : "#fbf1dc"
        border.width: 1
        border.color: strip.dark ? "#6b5527" : "#ecd49c"
    }
    Rectangle {
        objectName: "DangerLayer"
        anchors.fill: parent
        radius: strip.cornerRadius
        visible: strip.isDanger(strip.kind)
        color: strip.dark ? "#3d2421" : "#fbe4df"
        border.width: 1
        border.color: strip.dark ? "#74372e" : "#efb7ab"
    }

    Item {
        id: glyphs
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16

        GlyphImage {
            objectName: "InfoGlyph"
            glyph: "\uE946"
            visible: strip.isInfo(strip.kind)
        }
        GlyphImage {
            objectName: "WarnGlyph"
            glyph: "\uE7BA"
            visible: strip.isWarn(strip.kind)
        }
        GlyphImage {
            objectName: "DangerGlyph"
            glyph: "\uEA39"
            visible: strip.isDanger(strip.kind)
        }
    }

    Text {
        id: line
        objectName: "Text"
        anchors.left: glyphs.right
        anchors.leftMargin: 10
        anchors.right: actionsSlot.left
        anchors.rightMargin: actionsSlot.width > 0 ? 10 : 12
        anchors.verticalCenter: parent.verticalCenter
        text: strip.text
        wrapMode: Text.Wrap
        color: strip.dark ? "#f4f2ee" : "#16181b"
        font.pixelSize: 13
    }

    Item {
        id: actionsSlot
        objectName: "Actions"
        anchors.right: parent.right
        anchors.rightMargin: childrenRect.width > 0 ? 8 : 0
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
