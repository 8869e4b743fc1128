import QtQuick

// Caption buttons drawn as the system draws them, for the store pictures: one 46 x 32 cell a glyph, in a
// row at the top right of the place they are given.
Item {
    id: root
    // Read once from the view model; inside repeaters "model" names their own items.
    readonly property var texts: model.Data
    objectName: "StoreCaptions"
    implicitHeight: 32

    Row {
        objectName: "Captions"
        anchors.top: parent.top
        anchors.right: parent.right
        Repeater {
            model: root.texts.Glyphs
            Item {
                width: 46
                height: 32
                StoreGlyph {
                    anchors.centerIn: parent
                    glyph: modelData
                    size: 10
                }
            }
        }
    }
}
