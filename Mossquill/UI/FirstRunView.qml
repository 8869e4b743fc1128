import QtQuick

// The welcome window: the icon, the shortcut that opens the panel as keycaps, notifications (on, ask, or
// turned off in the system's settings), the taskbar settings, and the button that opens the panel.
Item {
    id: view
    objectName: "FirstRunView"

    readonly property bool dark: typeof theme !== "undefined" && theme !== null && theme.dark === true
    readonly property color ink: dark ? "#f4f2ee" : "#16181b"
    readonly property color quietInk: dark ? "#b9b5ad" : "#5e5a52"
    readonly property color cardColor: dark ? "#2b2c2f" : "#ffffff"
    readonly property color cardEdge: dark ? "#3a3b3f" : "#e6e2d8"
    readonly property color accent: dark ? "#8fbf73" : "#3f6b2e"
    readonly property color accentInk: dark ? "#142010" : "#ffffff"
    // The keycaps' parts; a property of the view, so the repeater's own "model" does not hide the view's.
    readonly property var keys: model.Keys

    implicitHeight: content.implicitHeight + 56

    Column {
        id: content
        y: 28
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        spacing: 16

        Row {
            spacing: 16
            Image {
                objectName: "Icon"
                width: 56
                height: 56
                sourceSize.width: 112
                sourceSize.height: 112
                smooth: true
                // Once: the icon is fixed for the life of the view.
                Component.onCompleted: source = model.Icon
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Text {
                    text: "Welcome to Mossquill"
                    color: view.ink
                    font.pixelSize: 22
                    font.weight: Font.DemiBold
                }
                Text {
                    text: "Your inbox, one shortcut away."
                    color: view.quietInk
                    font.pixelSize: 14
                }
            }
        }

        // The shortcut.
        Rectangle {
            width: parent.width
            height: shortcutRow.implicitHeight + 32
            radius: 8
            color: view.cardColor
            border.width: 1
            border.color: view.cardEdge

            Row {
                id: shortcutRow
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Press"
                    color: view.ink
                    font.pixelSize: 14
                }
                Row {
                    objectName: "Keycaps"
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Repeater {
                        model: view.keys
                        Keycap {
                            text: modelData
                        }
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "to open your inbox from anywhere."
                    color: view.ink
                    font.pixelSize: 14
                }
            }
        }

        // Notifications.
        Rectangle {
            width: parent.width
            height: notifications.implicitHeight + 32
            radius: 8
            color: view.cardColor
            border.width: 1
            border.color: view.cardEdge

            Column {
                id: notifications
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 10
                Text {
                    text: "Notifications"
                    color: view.ink
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "NotificationsLine"
                    width: parent.width
                    text: model.NotificationsLine
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: view.quietInk
                    font.pixelSize: 13
                }
                Rectangle {
                    objectName: "OnMark"
                    visible: model.OnVisibility
                    width: onText.implicitWidth + 24
                    height: 26
                    radius: 13
                    color: view.dark ? "#2f4a27" : "#e3efdc"
                    Text {
                        id: onText
                        anchors.centerIn: parent
                        text: "\u2713 On"
                        color: view.accent
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                }
                CardButton {
                    objectName: "AskButton"
                    visible: model.AskVisibility
                    text: "Turn on notifications"
                    fill: view.cardColor
                    ink: view.ink
                    edge: view.cardEdge
                    onClicked: model.Notifications_Click()
                }
                CardButton {
                    objectName: "DeniedButton"
                    visible: model.DeniedVisibility
                    text: "Open notification settings"
                    fill: view.cardColor
                    ink: view.ink
                    edge: view.cardEdge
                    onClicked: model.Notifications_Click()
                }
            }
        }

        // The taskbar.
        Rectangle {
            width: parent.width
            height: taskbar.implicitHeight + 32
            radius: 8
            color: view.cardColor
            border.width: 1
            border.color: view.cardEdge

            Column {
                id: taskbar
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 10
                Text {
                    text: "Keep it in reach"
                    color: view.ink
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
                Text {
                    width: parent.width
                    text: "Keep the Mossquill icon in the taskbar's corner, so your inbox is always a click away."
                    wrapMode: Text.Wrap
                    color: view.quietInk
                    font.pixelSize: 13
                }
                CardButton {
                    objectName: "TaskbarButton"
                    text: "Open taskbar settings"
                    fill: view.cardColor
                    ink: view.ink
                    edge: view.cardEdge
                    onClicked: model.Taskbar_Click()
                }
            }
        }

        Item {
            width: parent.width
            height: openButton.height
            CardButton {
                id: openButton
                objectName: "OpenButton"
                anchors.right: parent.right
                text: "Open Mossquill"
                filled: true
                fill: view.accent
                ink: view.accentInk
                edge: view.accent
                onClicked: model.Open_Click()
            }
        }
    }
}
