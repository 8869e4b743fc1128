import QtQuick

// A plain two-column page in place of the web page, for pictures of the panel drawn without a web view:
// the sidebar on the left with its edge line, the reading pane on the right.
Rectangle {
    objectName: "PanelPage"
    color: "#ffffff"

    Rectangle {
        objectName: "Sidebar"
        x: 0
        y: 0
        width: 289
        height: parent.height
        color: "#f1ece2"

        Rectangle {
            x: parent.width - 1
            y: 0
            width: 1
            height: parent.height
            color: "#e2e1db"
        }
    }
}
