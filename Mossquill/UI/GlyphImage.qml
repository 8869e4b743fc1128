import QtQuick

// A glyph by its code point, drawn from the image of that name in Glyphs/ ("\uE842" is Glyphs/E842.svg);
// an empty glyph draws nothing.
Item {
    property string glyph: ""
    property int size: 16

    implicitWidth: size
    implicitHeight: size

    Image {
        anchors.centerIn: parent
        width: parent.size
        height: parent.size
        sourceSize.width: parent.size * 2
        sourceSize.height: parent.size * 2
        smooth: true
        source: parent.glyph.length > 0
                ? "Glyphs/" + parent.glyph.charCodeAt(0).toString(16).toUpperCase() + ".svg" : ""
    }
}
