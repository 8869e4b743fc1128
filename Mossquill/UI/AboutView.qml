import QtQuick

// The About window: the icon, the name and version, the update's state in one line (plain, up to date or
// failed), a ring while something is under way, and one action link.
Item {
    id: view
    objectName: "AboutView"

    readonly property bool dark: typeof theme !== "undefined" && theme !== null && theme.dark === true
    readonly property color ink: dark ? "#f4f2ee" : "#16181b"
    readonly property color quietInk: dark ? "#b9b5ad" : "#5e5a52"
    readonly property color okInk: dark ? "#8fbf73" : "#3f6b2e"
    readonly property color failedInk: dark ? "#f0a092" : "#b03a26"
    readonly property color linkInk: dark ? "#9cc7f0" : "#1f5f99"

    implicitHeight: content.implicitHeight + 48

    Column {
        id: content
        y: 24
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        spacing: 6

        Image {
            objectName: "Icon"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64
            height: 64
            sourceSize.width: 128
            sourceSize.height: 128
            smooth: true
            // Once: the icon is fixed for the life of the view.
            Component.onCompleted: source = model.Icon
        }
        Item { width: 1; height: 6 }
        Text {
            objectName: "Name"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Mossquill"
            color: view.ink
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "Version"
            anchors.horizontalCenter: parent.horizontalCenter
            color: view.quietInk
            font.pixelSize: 13
            // Once, like the icon.
            Component.onCompleted: text = model.VersionLine
        }
        Item { width: 1; height: 8 }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8

            ProgressRing {
                objectName: "Ring"
                anchors.verticalCenter: parent.verticalCenter
                size: 16
                color: view.okInk
                active: model.Working
                visible: model.WorkingVisibility
            }
            Text {
                objectName: "StatePlain"
                anchors.verticalCenter: parent.verticalCenter
                text: model.StateLine
                visible: model.PlainVisibility
                textFormat: Text.PlainText
                color: view.ink
                font.pixelSize: 13
            }
            Text {
                objectName: "StateOk"
                anchors.verticalCenter: parent.verticalCenter
                text: model.StateLine
                visible: model.OkVisibility
                textFormat: Text.PlainText
                color: view.okInk
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "StateFailed"
                anchors.verticalCenter: parent.verticalCenter
                text: model.StateLine
                visible: model.FailedVisibility
                textFormat: Text.PlainText
                color: view.failedInk
                font.pixelSize: 13
            }
        }

        Item {
            objectName: "Action"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: model.ActionVisibility
            width: actionText.implicitWidth + 16
            height: 28
            // A tab stop: Space or Enter follows the link as a click does.
            activeFocusOnTab: true
            Keys.onPressed: (event) => {
                if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                    return
                event.accepted = true
                if (!event.isAutoRepeat)
                    model.Action_Click()
            }

            Text {
                id: actionText
                objectName: "ActionText"
                anchors.centerIn: parent
                text: model.ActionText
                color: view.linkInk
                font.pixelSize: 13
                font.underline: actionArea.containsMouse
            }
            MouseArea {
                id: actionArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: model.Action_Click()
            }
            FocusMark {
                radius: 4
            }
        }
    }
}
