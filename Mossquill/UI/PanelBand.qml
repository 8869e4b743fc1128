import QtQuick

// The panel's band: the drag area across the top and, at its right end, the pin and the menu. The band is
// drawn light over the page whatever the desktop's theme.
Item {
    id: band
    objectName: "PanelBand"
    implicitHeight: menu.visible ? 32 + menu.height + 6 : 32

    // The band has the keyboard only while its menu is open: Escape closes the menu, and the page has the
    // keyboard again.
    Keys.onEscapePressed: (event) => {
        event.accepted = menu.visible
        menu.visible = false
    }

    Rectangle {
        objectName: "DragArea"
        x: 0
        y: 0
        width: parent.width
        height: 32
        color: "transparent"
    }

    Row {
        id: buttonRow
        objectName: "ButtonRow"
        // Set by the code to leave the caption buttons their place.
        property real marginRight: 0
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.rightMargin: marginRight
        height: 32
        spacing: 2
        leftPadding: 4
        rightPadding: 4

        Rectangle {
            objectName: "KeepOpenButton"
            width: 36
            height: 28
            y: 2
            radius: 4
            color: model.KeepOpenBackground
            border.width: pinArea.containsMouse ? 1 : 0
            border.color: "#1f16181b"

            GlyphImage {
                objectName: "KeepOpenGlyph"
                anchors.centerIn: parent
                glyph: model.PinGlyph
            }
            MouseArea {
                id: pinArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: model.KeepOpen_Click()
            }
        }

        Rectangle {
            objectName: "MenuButton"
            width: 36
            height: 28
            y: 2
            radius: 4
            color: menu.visible ? "#1716181b" : menuArea.containsMouse ? "#0f16181b" : "transparent"

            GlyphImage {
                anchors.centerIn: parent
                glyph: "\uE712"
            }
            MouseArea {
                id: menuArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: menu.visible = !menu.visible
            }
        }
    }

    Rectangle {
        id: menu
        objectName: "Menu"
        visible: false
        anchors.top: buttonRow.bottom
        anchors.right: buttonRow.right
        anchors.rightMargin: 4
        width: 180
        height: entries.height + 8
        radius: 6
        color: "#fbfaf7"
        border.color: "#2616181b"
        // The entries are made the first time the menu opens: most starts never open it, and their texts
        // would be made on the UI thread before the page starts to load.
        onVisibleChanged: {
            if (visible) {
                entries.active = true
                model.Menu_Opened()
            } else {
                model.Menu_Closed()
            }
        }

        Loader {
            id: entries
            active: false
            x: 4
            y: 4
            width: parent.width - 8
            sourceComponent: Column {
                MenuEntry { objectName: "ReloadItem"; text: "Reload"; handler: "Reload_Click" }
                MenuEntry { objectName: "OpenInBrowserItem"; text: "Open in browser"; handler: "OpenInBrowser_Click" }
                MenuEntry { objectName: "SettingsItem"; text: "Settings"; handler: "Settings_Click" }
                MenuEntry { objectName: "QuitItem"; text: "Quit"; handler: "Quit_Click" }
            }
        }
    }

    component MenuEntry: Rectangle {
        property string text
        property string handler

        width: parent ? parent.width : 0
        height: 30
        radius: 4
        color: entryArea.containsMouse ? "#0f16181b" : "transparent"

        Text {
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            text: parent.text
            color: "#16181b"
            font.pixelSize: 13
        }
        MouseArea {
            id: entryArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: {
                menu.visible = false
                band.act(parent.handler)
            }
        }
    }

    function act(handler) {
        model[handler]()
    }
}
