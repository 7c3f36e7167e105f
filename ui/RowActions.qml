import QtQuick
import player

// The selected row's buttons: move up, move down, remove; the window's callbacks move the
// selection with the row. Each keeps its button width, so the group is wider than the row's
// right box and reaches left out of it; the row shortens its text column by the overflow.
Item {
    id: actions
    required property Window playerWindow
    required property int rowIndex
    readonly property real overflow: Math.max(0, buttons.width - width)

    Row {
        id: buttons
        x: actions.width - width
        spacing: 2
        IconButton {
            objectName: "moveUpButton"
            size: 28
            iconSize: 16
            icon: "icon-chevron-up"
            hint: "Move up (Alt+Up)"
            enabled: actions.rowIndex > 0
            onClicked: actions.playerWindow.moveRow(actions.rowIndex, actions.rowIndex - 1)
        }
        IconButton {
            objectName: "moveDownButton"
            size: 28
            iconSize: 16
            icon: "icon-chevron-down"
            hint: "Move down (Alt+Down)"
            enabled: actions.rowIndex < actions.playerWindow.queueRows - 1
            onClicked: actions.playerWindow.moveRow(actions.rowIndex, actions.rowIndex + 1)
        }
        IconButton {
            objectName: "removeButton"
            size: 28
            iconSize: 16
            icon: "icon-remove"
            hint: "Remove (Delete)"
            onClicked: actions.playerWindow.removeRow(actions.rowIndex)
        }
    }
}
