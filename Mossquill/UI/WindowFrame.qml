import QtQuick

// A secondary window's frame: the title strip (icon and title, the window's drag area) and the view. A view
// taller than the window scrolls below the strip, which stays put: by the wheel, by the keys no control
// takes, and to whatever control takes the keyboard focus.
Rectangle {
    id: frame
    objectName: "WindowFrame"
    color: theme.dark ? "#202124" : "#fbfaf7"
    // Tab stop without the focus rectangle: focus lands here first, no control of the view.
    activeFocusOnTab: true

    // Keys that reach the frame unused: arrows by a line, Page Up and Page Down by a page, Home and End to the
    // ends.
    Keys.onPressed: (event) => {
        if (!scroller.scrolls || (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)))
            return
        const line = 40
        const page = Math.max(line, scroller.height - line)
        switch (event.key) {
        case Qt.Key_Down: scroller.scrollTo(scroller.contentY + line); break
        case Qt.Key_Up: scroller.scrollTo(scroller.contentY - line); break
        case Qt.Key_PageDown: scroller.scrollTo(scroller.contentY + page); break
        case Qt.Key_PageUp: scroller.scrollTo(scroller.contentY - page); break
        case Qt.Key_Home: scroller.scrollTo(0); break
        case Qt.Key_End: scroller.scrollTo(scroller.farthest); break
        default: return
        }
        event.accepted = true
    }

    // Whatever takes the keyboard focus is brought into sight.
    readonly property Item focusedItem: Window.activeFocusItem
    onFocusedItemChanged: scroller.reveal(focusedItem)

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

    Flickable {
        id: scroller
        objectName: "Scroller"
        x: 0
        y: 32
        width: parent.width
        height: parent.height - 32
        clip: true
        contentWidth: width
        contentHeight: content.height
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        // A window is whole device-independent pixels high, and a window manager that sizes windows in steps
        // of device pixels may take a little more off: a view that overruns it by a pixel at most fits, its
        // bottom margin a pixel short, and neither scrolls nor shows the mark.
        readonly property real slack: 1
        readonly property bool scrolls: contentHeight - height > slack
        readonly property real farthest: scrolls ? contentHeight - height : 0
        interactive: scrolls
        // A window grown, or a view shrunk, leaves no empty space below the view.
        onFarthestChanged: if (contentY > farthest) contentY = farthest

        function scrollTo(y) {
            contentY = Math.max(0, Math.min(farthest, y))
        }
        // Scrolls the least that shows the item whole, with a little room for its focus mark; an item outside
        // the view is left alone.
        function reveal(item) {
            let inside = false
            for (let up = item; up && !inside; up = up.parent)
                inside = up === content
            if (!inside || !scrolls)
                return
            const room = 8
            const place = item.mapToItem(content, 0, 0, item.width, item.height)
            if (place.y - room < contentY)
                scrollTo(place.y - room)
            else if (place.y + place.height + room > contentY + height)
                scrollTo(place.y + place.height + room - height)
        }

        Item {
            id: content
            objectName: "Content"
            width: scroller.width
            // As high as the view asks to be.
            height: childrenRect.height
        }
    }

    // The wheel scrolls by lines, three to a notch, wherever the pointer is over the view; presses and hovering
    // go on to the controls beneath.
    MouseArea {
        objectName: "WheelArea"
        x: scroller.x
        y: scroller.y
        width: scroller.width
        height: scroller.height
        acceptedButtons: Qt.NoButton
        enabled: scroller.scrolls
        onWheel: (wheel) => {
            const step = wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y : wheel.angleDelta.y / 120 * 48
            scroller.scrollTo(scroller.contentY - step)
        }
    }

    // Where the view stands, while it scrolls.
    Rectangle {
        objectName: "ScrollMark"
        visible: scroller.scrolls
        x: parent.width - width - 3
        y: scroller.y + 2 + (scroller.farthest > 0 ? scroller.contentY / scroller.farthest : 0) * (scroller.height - 4 - height)
        width: 4
        height: Math.max(24, (scroller.height - 4) * scroller.height / Math.max(1, scroller.contentHeight))
        radius: 2
        color: theme.dark ? "#66f4f2ee" : "#5516181b"
    }
}
