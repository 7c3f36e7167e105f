import QtQuick
import QtQuick.Layouts
import player

// One track of the queue: its number (or the play mark on the current track), title, artist,
// and the duration, or on the selected row the buttons that move or remove it. A click selects
// the row, a double click plays it.
Rectangle {
    id: row
    required property Window playerWindow
    required property int index
    required property string title
    required property string artist
    required property string duration
    required property string label
    required property string artistLine
    required property string accessibleName

    readonly property bool current: index === playerWindow.currentIndex
    readonly property bool selected: index === playerWindow.selectedIndex

    // Playing a row also selects it (the window's callback does both).
    function play() { playerWindow.playRow(index) }

    height: 54
    color: current ? Theme.currentRowBackground
        : selected ? Theme.checkedBackground
        : touch.containsMouse ? Theme.hoverBackground
        : Theme.surface
    border.width: current && selected ? 1 : 0
    border.color: Theme.accent

    Accessible.role: Accessible.ListItem
    Accessible.name: accessibleName
    // A list item has no default action of its own, so the handler lists it, once. A row
    // hidden under the settings page does nothing.
    Accessible.onPressAction: if (row.visible) row.play()

    MouseArea {
        id: touch
        // When the first click of a double click went to this row: the second press of a double
        // click begun on a row button (which may have moved the selection away) also lands here.
        property double clickedAt: 0
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            clickedAt = Date.now()
            row.playerWindow.selection.select(row.index)
        }
        onDoubleClicked: {
            if (Date.now() - clickedAt <= Qt.styleHints.mouseDoubleClickInterval) row.play()
        }
    }

    Loader {
        active: row.current
        sourceComponent: Component { RowAccent {} }
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 10

        PlainText {
            objectName: "rowLabel"
            Layout.preferredWidth: 25
            Layout.fillHeight: true
            text: row.label
            font.pixelSize: 11
            color: row.current ? Theme.currentRowAccent : Theme.textMuted
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The selected row's buttons reach into this column.
            Layout.rightMargin: actionsLoader.item ? actionsLoader.item.overflow : 0
            spacing: 2
            ElidedText {
                objectName: "rowTitle"
                Layout.fillWidth: true
                Layout.fillHeight: true
                line: row.title
                color: row.current ? Theme.currentRowAccent : Theme.textPrimary
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
            }
            ElidedText {
                objectName: "rowArtist"
                Layout.fillWidth: true
                Layout.fillHeight: true
                line: row.artistLine
                font.pixelSize: 11
                color: Theme.textMuted
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
            }
        }

        Item {
            Layout.preferredWidth: 94
            Layout.preferredHeight: 38
            Loader {
                anchors.fill: parent
                active: !row.selected
                sourceComponent: Component { RowDetail { duration: row.duration } }
            }
            Loader {
                id: actionsLoader
                anchors.fill: parent
                active: row.selected
                sourceComponent: Component { RowActions { playerWindow: row.playerWindow; rowIndex: row.index } }
            }
        }
    }
}
