import QtQuick
import QtQuick.Layouts
import player

// The full player's queue area: the toolbar with the heading and the Clear, "+ Files" and
// "+ Folder" buttons, over the frame with the queue list, or the invitation while it is empty.
Item {
    id: area
    required property Window playerWindow

    objectName: "queueArea"

    RowLayout {
        objectName: "queueToolbar"
        x: 8
        y: 8
        width: parent.width - 16
        height: 32
        spacing: 7
        PlainText {
            objectName: "queueHeading"
            Layout.leftMargin: 8
            Layout.preferredHeight: 32
            text: "QUEUE  " + area.playerWindow.queueRows
            font.pixelSize: 11
            font.weight: 600
            color: Theme.textSecondary
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { Layout.fillWidth: true; Layout.preferredHeight: 32 }
        IconButton {
            objectName: "clearButton"
            Layout.alignment: Qt.AlignTop
            label: "Clear"
            hint: "Clear queue (Ctrl+Delete)"
            enabled: area.playerWindow.queueRows > 0
            onClicked: area.playerWindow.clearQueue()
        }
        IconButton {
            objectName: "addFilesButton"
            Layout.alignment: Qt.AlignTop
            label: "+ Files"
            hint: "Add files (Ctrl+O)"
            onClicked: area.playerWindow.addFiles()
        }
        IconButton {
            objectName: "addFolderButton"
            Layout.alignment: Qt.AlignTop
            Layout.rightMargin: 8
            label: "+ Folder"
            hint: "Add folder (Ctrl+Shift+O)"
            onClicked: area.playerWindow.addFolder()
        }
    }

    Rectangle {
        objectName: "queueFrame"
        x: 8
        y: 48
        width: parent.width - 16
        height: parent.height - 56
        radius: 9
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        Loader {
            anchors.fill: parent
            active: area.playerWindow.queueRows === 0
            sourceComponent: Component { EmptyQueueDropZone {} }
        }
        Loader {
            objectName: "queueListLoader"
            anchors.fill: parent
            active: area.playerWindow.queueRows > 0
            sourceComponent: Component { QueueList { playerWindow: area.playerWindow } }
        }
        // The rounded corners and the frame's line stay above the rows.
        FrameCorners {
            anchors.fill: parent
            radius: 9
            outside: Theme.windowBackground
            line: Theme.border
        }
    }
}
