import QtQuick

// The corner of the taskbar with the program's neighbours and the clock, for the store pictures.
Item {
    id: root
    // Read once from the view model; inside repeaters "model" names their own items.
    readonly property var texts: model.Data
    objectName: "StoreTray"
    implicitWidth: 640
    implicitHeight: 48

    Rectangle { x: 0; y: 0; width: 640; height: 48; color: "#eeeeee" }
    Rectangle { x: 0; y: 0; width: 640; height: 1; color: "#fafafa" }

    Repeater {
        model: root.texts.Icons
        Item {
            x: modelData.center - 16
            y: 8
            width: 32
            height: 32
            StoreGlyph {
                anchors.centerIn: parent
                glyph: modelData.glyph
                size: modelData.size
            }
        }
    }

    Text {
        objectName: "Time"
        x: 528
        y: 7
        width: 72
        horizontalAlignment: Text.AlignRight
        text: root.texts.Time
        font.pixelSize: 12
        color: "#1a1a1a"
    }
    Text {
        objectName: "Date"
        x: 528
        y: 24
        width: 72
        horizontalAlignment: Text.AlignRight
        text: root.texts.Date
        font.pixelSize: 12
        color: "#1a1a1a"
    }
}
