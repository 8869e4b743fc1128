import QtQuick

// A secondary window's frame: the title strip (icon and title, the window's drag area) and the view.
Rectangle {
    id: frame
    objectName: "WindowFrame"
    color: theme.dark ? "#202124" : "#fbfaf7"
    // Tab stop without the focus rectangle: focus lands here first, no control of the view.
    activeFocusOnTab: true

    Item {
        objectName: "DragArea"
        x: 0
        y: 0
        width: parent.width
        height: 32

        Image {
            objectName: "Icon"
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            source: model.Icon
            sourceSize.width: 32
            sourceSize.height: 32
            smooth: true
        }
        Text {
            objectName: "Title"
            x: 36
            anchors.verticalCenter: parent.verticalCenter
            text: model.Title
            color: theme.dark ? "#f4f2ee" : "#16181b"
            font.pixelSize: 12
        }
    }

    Item {
        objectName: "Content"
        x: 0
        y: 32
        width: parent.width
        height: parent.height - 32
        clip: true
    }
}
