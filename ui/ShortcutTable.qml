import QtQuick
import QtQuick.Layouts
import player

// The shortcuts shown on the settings page, two to a row: each key text in the accent colour,
// then what it does. Display text only; the keys are handled by the window.
GridLayout {
    id: table
    columns: 4
    columnSpacing: 12
    rowSpacing: 5

    readonly property var cells: [
        "Space", "Play / pause", "F1 / F2", "Previous / next",
        "\u2190 / \u2192", "Seek 5 seconds", "+ / \u2212", "Volume",
        "M", "Mute", "X", "Stop",
        "S", "Shuffle", "R", "Cycle repeat",
        "Ctrl+O", "Add files", "Ctrl+Shift+O", "Add folder",
        "\u2191 / \u2193", "Select track", "Enter", "Play",
        "Delete", "Remove", "Ctrl+Delete", "Clear queue",
        "Alt+\u2191 / \u2193", "Reorder", "Mini + wheel", "Volume",
    ]

    Repeater {
        model: table.cells
        delegate: Text {
            required property string modelData
            required property int index
            Layout.alignment: Qt.AlignLeft | Qt.AlignTop
            text: modelData
            font.pixelSize: 12
            color: index % 2 === 0 ? Theme.accent : Theme.textPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
