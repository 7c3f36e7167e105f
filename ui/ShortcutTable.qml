import QtQuick
import QtQuick.Layouts
import player

// The shortcuts shown on the settings page, two to a row: each key text in the accent colour,
// then what it does. Display text only, from the list the window's keys are handled by.
GridLayout {
    columns: 4
    columnSpacing: 12
    rowSpacing: 5

    Repeater {
        model: ShortcutList
        delegate: Text {
            required property string cellText
            required property bool isKey
            Layout.alignment: Qt.AlignLeft | Qt.AlignTop
            text: cellText
            font.pixelSize: 12
            color: isKey ? Theme.accent : Theme.textPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
