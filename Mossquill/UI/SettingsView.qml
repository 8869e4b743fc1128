import QtQuick

// The Settings window's content: the shortcut recorder, start at sign-in, the tray icon, notifications and
// the update. Every value is the model's; the controls call its handlers. The recorder takes the keyboard
// while it listens, and the model is told when the view comes and goes.
Rectangle {
    id: view
    objectName: "SettingsView"
    readonly property bool dark: typeof theme !== "undefined" && theme !== null && theme.dark === true
    readonly property color ink: dark ? "#f4f2ee" : "#16181b"
    readonly property color faint: dark ? "#a9a6a0" : "#5d5a55"
    readonly property color card: dark ? "#2a2b2e" : "#ffffff"
    readonly property color edge: dark ? "#3a3b3f" : "#e6e2d8"
    readonly property color accent: dark ? "#7fb0e8" : "#2f6db3"
    readonly property color good: dark ? "#7ccf8f" : "#2c7a43"
    readonly property color bad: dark ? "#f08a8a" : "#b3261e"

    color: dark ? "#202124" : "#fbfaf7"
    implicitWidth: 480
    implicitHeight: column.implicitHeight + 40

    Component.onCompleted: {
        keycapStyle = resource("MqKeycapStyle")
        textBrush = resource("MqTextBrush")
        model.View_Loaded(view)
    }
    Component.onDestruction: if (model) model.View_Unloaded()

    Theme {
        id: resources
        visible: false
    }
    // The shared resources by key, looked up once: their values follow the theme by themselves.
    function resource(key) {
        for (let i = 0; i < resources.data.length; ++i)
            if (resources.data[i].objectName === key) return resources.data[i]
        return null
    }
    property QtObject keycapStyle: null
    property QtObject textBrush: null

    component Heading: Text {
        color: view.ink
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }
    component Line: Text {
        color: view.faint
        font.pixelSize: 12
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
    component Card: Rectangle {
        default property alias content: inner.data
        width: parent.width
        implicitHeight: inner.implicitHeight + 28
        radius: 8
        color: view.card
        border.color: view.edge
        border.width: 1
        Column {
            id: inner
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 10
        }
    }
    component ToggleSwitch: Item {
        id: toggle
        property bool isOn: false
        property string label: ""
        signal toggled(bool on)
        width: parent ? parent.width : 200
        implicitHeight: 24
        opacity: enabled ? 1 : 0.45
        Accessible.role: Accessible.CheckBox
        Accessible.name: label
        Accessible.checked: isOn
        // A tab stop: Space or Enter flips it as a click does.
        activeFocusOnTab: true
        Keys.onPressed: (event) => {
            if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                return
            event.accepted = true
            if (toggle.enabled && !event.isAutoRepeat)
                toggle.toggled(!toggle.isOn)
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: toggle.label
            color: view.ink
            font.pixelSize: 13
        }
        Rectangle {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 20
            radius: 10
            color: toggle.isOn ? view.accent : "transparent"
            border.color: toggle.isOn ? view.accent : view.faint
            border.width: 1
            Rectangle {
                width: 12
                height: 12
                radius: 6
                anchors.verticalCenter: parent.verticalCenter
                x: toggle.isOn ? parent.width - width - 4 : 4
                color: toggle.isOn ? (view.dark ? "#202124" : "#ffffff") : view.faint
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: toggle.enabled
            onClicked: toggle.toggled(!toggle.isOn)
        }
        FocusMark {
            radius: 4
        }
    }
    component Spinner: Item {
        id: spinner
        property bool isActive: false
        implicitWidth: 14
        implicitHeight: 14
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.color: view.accent
            border.width: 2
            Rectangle {
                width: 4
                height: 4
                radius: 2
                color: view.card
                x: parent.width / 2 - 2
                y: -1
            }
            RotationAnimation on rotation {
                running: spinner.isActive && spinner.visible
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
            }
        }
    }

    Column {
        id: column
        x: 20
        y: 20
        width: view.width - 40
        spacing: 14

        // ---- shortcut
        Card {
            Heading { text: "Shortcut" }
            Line {
                width: parent.width
                text: "Opens and hides your inbox from anywhere."
            }
            Rectangle {
                id: recorder
                objectName: "Recorder"
                width: parent.width
                height: 48
                radius: 6
                color: recorderArea.containsMouse ? (view.dark ? "#303134" : "#f6f4ef") : "transparent"
                border.width: model.RecordingRingVisibility || model.RefusedRingVisibility ? 2 : 1
                border.color: model.RecordingRingVisibility ? view.accent
                            : model.RefusedRingVisibility ? view.bad : view.edge
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: model.RecorderName
                Accessible.onPressAction: recorderClick()

                function recorderClick() {
                    recorder.forceActiveFocus()
                    model.Recorder_Click()
                }

                Keys.onPressed: (event) => {
                    if (model.Recorder_PreviewKeyDown(event.key, event.modifiers, event.nativeScanCode))
                        event.accepted = true
                    else if (event.key === Qt.Key_Space || event.key === Qt.Key_Return) {
                        recorderClick()
                        event.accepted = true
                    }
                }
                Keys.onReleased: (event) => {
                    if (model.Recorder_PreviewKeyUp(event.key, event.modifiers, event.nativeScanCode))
                        event.accepted = true
                }
                onActiveFocusChanged: if (!activeFocus) model.Recorder_LostFocus()

                Row {
                    objectName: "Keycaps"
                    anchors.verticalCenter: parent.verticalCenter
                    x: 12
                    spacing: 6
                    visible: model.KeycapsVisibility
                    Repeater {
                        objectName: "KeycapRepeater"
                        model: view.keycapParts
                        Keycap {
                            text: modelData
                        }
                    }
                }
                Text {
                    objectName: "Prompt"
                    anchors.verticalCenter: parent.verticalCenter
                    x: 14
                    visible: model.PromptVisibility
                    text: "Press a combination…"
                    color: view.faint
                    font.pixelSize: 13
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    visible: !model.RecordingRingVisibility
                    text: "Change"
                    color: view.accent
                    font.pixelSize: 13
                }
                MouseArea {
                    id: recorderArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: recorder.recorderClick()
                }
                FocusMark {
                    radius: recorder.radius
                }
            }
            NoteBar {
                objectName: "ShortcutNote"
                width: parent.width
                kind: model.ShortcutNoteKind
                text: model.ShortcutNote
                visible: model.ShortcutNoteVisibility
            }
        }

        // ---- start at sign-in
        Card {
            ToggleSwitch {
                objectName: "StartupSwitch"
                label: "Start Mossquill when you sign in"
                enabled: model.StartupEnabled
                isOn: model.StartupOn
                onToggled: (on) => model.Startup_Toggled(on)
            }
            NoteBar {
                objectName: "StartupNote"
                width: parent.width
                kind: model.StartupNoteKind
                text: model.StartupNote
                visible: model.StartupNoteVisibility
            }
            Row {
                spacing: 8
                CardButton {
                    objectName: "StartupTryAgain"
                    text: "Try again"
                    visible: model.StartupFailedVisibility
                    fill: view.card
                    ink: view.ink
                    edge: view.edge
                    onClicked: model.StartupTryAgain_Click()
                }
                CardButton {
                    objectName: "StartupSettings"
                    text: "Open startup settings"
                    fill: view.card
                    ink: view.ink
                    edge: view.edge
                    onClicked: model.StartupSettings_Click()
                }
            }
        }

        // ---- tray icon
        Card {
            ToggleSwitch {
                objectName: "TraySwitch"
                label: "Show the icon in the notification area"
                isOn: model.ShowInTray
                onToggled: (on) => model.Tray_Toggled(on)
            }
            NoteBar {
                objectName: "TrayNote"
                width: parent.width
                kind: 0
                text: model.TrayNote
                visible: model.TrayNoteVisibility
            }
            CardButton {
                objectName: "Quit"
                text: "Quit Mossquill"
                fill: view.card
                ink: view.ink
                edge: view.edge
                onClicked: model.Quit_Click()
            }
        }

        // ---- notifications
        Card {
            Row {
                spacing: 8
                Heading { text: "Notifications" }
                Rectangle {
                    objectName: "OnChip"
                    visible: model.OnChipVisibility
                    width: onText.implicitWidth + 14
                    height: 18
                    radius: 9
                    color: view.dark ? "#1e3a26" : "#e3f3e7"
                    Text {
                        id: onText
                        anchors.centerIn: parent
                        text: "On"
                        color: view.good
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                    }
                }
                Item {
                    objectName: "ReconnectingMark"
                    visible: model.ReconnectingVisibility
                    width: 18
                    height: 18
                    Rectangle {
                        id: pulseDot
                        anchors.centerIn: parent
                        width: 8
                        height: 8
                        radius: 4
                        color: view.accent
                    }
                }
            }
            Line {
                objectName: "NotificationsLine"
                width: parent.width
                text: model.NotificationsLine
            }
            Rectangle {
                objectName: "OnBorder"
                visible: model.OnChipVisibility
                width: parent.width
                height: 1
                color: view.edge
            }
            Row {
                spacing: 8
                Spinner {
                    objectName: "TurningOnRing"
                    anchors.verticalCenter: parent.verticalCenter
                    isActive: model.TurningOn
                    visible: model.TurningOnVisibility
                }
                Text {
                    objectName: "NotificationsWorking"
                    anchors.verticalCenter: parent.verticalCenter
                    text: model.NotificationsWorking
                    visible: model.NotificationsWorkingVisibility
                    color: view.faint
                    font.pixelSize: 12
                }
            }
            Row {
                spacing: 8
                CardButton {
                    objectName: "NotificationsPrimary"
                    text: model.NotificationsPrimary
                    visible: model.NotificationsPrimaryVisibility
                    filled: true
                    fill: view.accent
                    ink: view.dark ? "#16181b" : "#ffffff"
                    edge: view.accent
                    onClicked: model.Notifications_Click()
                }
                CardButton {
                    objectName: "NotificationsSecondary"
                    text: model.NotificationsSecondary
                    visible: model.NotificationsSecondaryVisibility
                    fill: view.card
                    ink: view.ink
                    edge: view.edge
                    onClicked: model.Notifications_Click()
                }
                CardButton {
                    objectName: "SendTest"
                    text: "Send a test"
                    fill: view.card
                    ink: view.ink
                    edge: view.edge
                    onClicked: model.SendTest_Click()
                }
            }
            Text {
                objectName: "ChooseMail"
                text: "Choose which mail notifies"
                color: view.accent
                font.pixelSize: 12
                font.underline: chooseArea.containsMouse
                // A link, and a tab stop: Space or Enter follows it as a click does.
                activeFocusOnTab: true
                Keys.onPressed: (event) => {
                    if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                        return
                    event.accepted = true
                    if (!event.isAutoRepeat)
                        model.ChooseMail_Click()
                }
                MouseArea {
                    id: chooseArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: model.ChooseMail_Click()
                }
                FocusMark {
                    radius: 2
                }
            }
        }

        // ---- update
        Card {
            Heading {
                objectName: "VersionLine"
                text: model.VersionLine
            }
            Line {
                objectName: "UpdateLinePlain"
                width: parent.width
                text: model.UpdateLine
                visible: model.UpdatePlainVisibility
            }
            Line {
                objectName: "UpdateLineOk"
                width: parent.width
                text: model.UpdateLine
                visible: model.UpdateOkVisibility
                color: view.good
            }
            Line {
                objectName: "UpdateLineFailed"
                width: parent.width
                text: model.UpdateLine
                visible: model.UpdateFailedVisibility
                color: view.bad
            }
            Row {
                spacing: 8
                visible: model.UpdateBarVisibility || model.UpdateRingVisibility || model.UpdateWorkingTextVisibility
                Rectangle {
                    objectName: "UpdateBar"
                    property real value: model.UpdatePercent
                    visible: model.UpdateBarVisibility
                    anchors.verticalCenter: parent.verticalCenter
                    width: 200
                    height: 4
                    radius: 2
                    color: view.edge
                    Rectangle {
                        width: parent.width * parent.value / 100
                        height: parent.height
                        radius: 2
                        color: view.accent
                    }
                }
                Spinner {
                    objectName: "UpdateRing"
                    anchors.verticalCenter: parent.verticalCenter
                    isActive: model.UpdateWorking
                    visible: model.UpdateRingVisibility
                }
                Text {
                    objectName: "UpdateWorkingText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: model.UpdateWorkingText
                    visible: model.UpdateWorkingTextVisibility
                    color: view.faint
                    font.pixelSize: 12
                }
            }
            Row {
                spacing: 8
                CardButton {
                    objectName: "Restart"
                    text: "Restart now"
                    visible: model.UpdatePrimaryVisibility
                    filled: true
                    fill: view.accent
                    ink: view.dark ? "#16181b" : "#ffffff"
                    edge: view.accent
                    onClicked: model.Update_Click()
                }
                CardButton {
                    objectName: "UpdateButton"
                    text: model.UpdateButton
                    visible: model.UpdateButtonVisibility
                    fill: view.card
                    ink: view.ink
                    edge: view.edge
                    onClicked: model.Update_Click()
                }
            }
        }
    }

    readonly property var keycapParts: model.Keycaps

    // The reconnect pulse; the code begins and stops it.
    SequentialAnimation {
        objectName: "Pulse"
        loops: Animation.Infinite
        NumberAnimation { target: pulseDot; property: "scale"; from: 1; to: 1.8; duration: 600 }
        NumberAnimation { target: pulseDot; property: "scale"; from: 1.8; to: 1; duration: 600 }
    }
}
