import QtQuick

// The tray icon's menu as the system draws it, for the store pictures. Items are texts with an optional
// shortcut text, bold or highlighted; an empty item is a separator.
Rectangle {
    id: root
    // Read once from the view model; inside repeaters "model" names their own items.
    readonly property var texts: model.Data
    // The system menu's face; without it, a face of the same narrow build, so the shortcut keeps its place.
    readonly property string face: Qt.fontFamilies().indexOf("Segoe UI") >= 0 ? "Segoe UI" : "Nimbus Sans"
    objectName: "StoreMenu"
    implicitHeight: items.implicitHeight + 10
    radius: 8
    color: "#f9f9f9"
    border.width: 1
    border.color: "#26000000"

    Column {
        id: items
        x: 5
        y: 5
        width: parent.width - 10
        Repeater {
            model: root.texts.Items
            Item {
                width: items.width
                height: modelData.separator ? 9 : 30
                Rectangle {
                    visible: modelData.separator
                    x: 0
                    y: 4
                    width: parent.width
                    height: 1
                    color: "#e0e0e0"
                }
                Rectangle {
                    visible: !modelData.separator
                    anchors.fill: parent
                    radius: 4
                    color: modelData.highlighted ? "#0f000000" : "transparent"
                    Text {
                        objectName: "ItemText"
                        x: 32
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.text
                        font.family: root.face
                        font.pixelSize: 12
                        font.bold: modelData.bold
                        color: "#1a1a1a"
                    }
                    Text {
                        objectName: "ItemShortcut"
                        anchors.right: parent.right
                        anchors.rightMargin: 28
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.shortcut
                        font.family: root.face
                        font.pixelSize: 12
                        color: "#1a1a1a"
                    }
                }
            }
        }
    }
}
