import QtQuick

// A mail notification as the system shows it, with a typed reply, for the store pictures. Every text comes
// from the model; the mail's lines show as written, never as markup.
Rectangle {
    id: root
    // Read once from the view model; inside repeaters "model" names their own items.
    readonly property var texts: model.Data
    objectName: "StoreNotification"
    implicitHeight: stack.implicitHeight + 8 + 16 + 2
    radius: 8
    color: "#fbfbfb"
    border.width: 1
    border.color: "#1f000000"

    Column {
        id: stack
        x: 1 + 16
        y: 1 + 8
        width: parent.width - 2 - 16 - 8

        Item {
            width: parent.width
            height: 32
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Image {
                    objectName: "Icon"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    sourceSize.width: 128
                    sourceSize.height: 128
                    smooth: true
                    source: root.texts.Icon
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.texts.App
                    font.pixelSize: 12
                    color: "#5c5c5c"
                }
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                // The glyphs are drawn dark (#16181B and #1A1A1A); faded over the card's #FBFBFB each takes
                // the header's #5C5C5C.
                Item {
                    width: 32
                    height: 32
                    opacity: 0.700
                    StoreGlyph { anchors.centerIn: parent; glyph: "\uE712"; size: 12 }
                }
                Item {
                    width: 32
                    height: 32
                    opacity: 0.707
                    StoreGlyph { anchors.centerIn: parent; glyph: "\uE8BB"; size: 10 }
                }
            }
        }

        Column {
            width: parent.width - 8
            topPadding: 6
            spacing: 1
            Text {
                objectName: "Title"
                width: parent.width
                text: root.texts.Title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: "#1a1a1a"
            }
            Text {
                objectName: "Subject"
                width: parent.width
                text: root.texts.Subject
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                color: "#1a1a1a"
            }
            Text {
                objectName: "Body"
                width: parent.width
                text: root.texts.Body
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font.pixelSize: 14
                color: "#5c5c5c"
            }
        }

        Item {
            width: parent.width
            height: 16 + 32
            Rectangle {
                objectName: "ReplyBox"
                x: 0
                y: 16
                width: parent.width - 8
                height: 32
                radius: 4
                color: "#ffffff"
                border.width: 1
                border.color: "#e5e5e5"
                clip: true
                Rectangle {
                    x: 0
                    y: parent.height - 4
                    width: parent.width
                    height: 4
                    radius: 4
                    color: "#005fb8"
                }
                Rectangle {
                    x: 1
                    y: parent.height - 4
                    width: parent.width - 2
                    height: 2
                    color: "#ffffff"
                }
                Row {
                    x: 11
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        objectName: "Reply"
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.texts.Reply
                        font.pixelSize: 14
                        color: "#1a1a1a"
                    }
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 1
                        height: 17
                        color: "#1a1a1a"
                    }
                }
            }
        }

        Item {
            width: parent.width
            height: 12 + 32
            Row {
                y: 12
                spacing: 8
                Repeater {
                    model: root.texts.Buttons
                    Rectangle {
                        objectName: "Button"
                        width: (stack.width - 8 - 16) / 3
                        height: 32
                        radius: 4
                        color: "#fdfdfd"
                        border.width: 1
                        border.color: "#e5e5e5"
                        Text {
                            anchors.centerIn: parent
                            text: modelData
                            font.pixelSize: 14
                            color: "#1a1a1a"
                        }
                    }
                }
            }
        }
    }
}
