import QtQuick

// A glyph by its code point for the store pictures, drawn from Glyphs/ with outlines fine enough for the
// pictures' sixfold scale.
Item {
    property string glyph: ""
    property real size: 16

    implicitWidth: size
    implicitHeight: size

    Image {
        anchors.centerIn: parent
        width: parent.size
        height: parent.size
        sourceSize.width: parent.size * 8
        sourceSize.height: parent.size * 8
        smooth: true
        source: parent.glyph.length > 0
                ? "Glyphs/" + parent.glyph.charCodeAt(0).toString(16).toUpperCase() + ".svg" : ""
    }
}
