import QtQuick
import QtQuick.Layouts
import player

// The full player: one column of the header, now playing, seek, transport, volume, a divider,
// the queue area and the bottom line. It reads and acts only through the PlayerWindow it is
// shown in, and keeps no state of its own.
Item {
    id: view
    required property Window playerWindow

    readonly property real bottomLineHeight: playerWindow.statusText !== "" ? 30 : 16
    // Every row but the queue area has a fixed height; the queue area never goes below 166 px,
    // so a short window runs the column into its bottom padding.
    readonly property real queueAreaHeight: Math.max(166, height - 402 - bottomLineHeight)

    implicitWidth: column.implicitWidth + 44
    implicitHeight: 402 + 166 + bottomLineHeight

    Column {
        id: column
        x: 22
        y: 22
        width: view.width - 44
        spacing: 16

        RowLayout {
            objectName: "header"
            width: parent.width
            height: 32
            spacing: 7
            Item { Layout.fillWidth: true; Layout.preferredHeight: 32 }
            IconButton {
                objectName: "themeButton"
                Layout.alignment: Qt.AlignTop
                icon: view.playerWindow.darkMode ? "icon-sun" : "icon-moon"
                hint: view.playerWindow.darkMode ? "Switch to light theme" : "Switch to dark theme"
                onClicked: view.playerWindow.setViewMode(!view.playerWindow.darkMode, false, view.playerWindow.pinned, view.playerWindow.autoFloat)
            }
            IconButton {
                objectName: "miniButton"
                Layout.alignment: Qt.AlignTop
                label: "Mini"
                hint: "Show the minimal player"
                onClicked: view.playerWindow.setViewMode(view.playerWindow.darkMode, true, view.playerWindow.pinned, view.playerWindow.autoFloat)
            }
            IconButton {
                objectName: "settingsButton"
                Layout.alignment: Qt.AlignTop
                Layout.rightMargin: 8
                label: "?"
                hint: "Settings, shortcuts and credits"
                onClicked: view.playerWindow.settingsOpen = !view.playerWindow.settingsOpen
            }
        }
        NowPlaying { width: parent.width; playerWindow: view.playerWindow }
        SeekRow { width: parent.width; playerWindow: view.playerWindow }
        TransportRow { width: parent.width; playerWindow: view.playerWindow }
        VolumeRow { width: parent.width; playerWindow: view.playerWindow }
        Rectangle {
            objectName: "divider"
            width: parent.width
            height: 1
            color: Theme.border
        }
        QueueArea { width: parent.width; height: view.queueAreaHeight; playerWindow: view.playerWindow }
        PlainText {
            objectName: "bottomLine"
            width: parent.width
            height: view.bottomLineHeight
            text: view.playerWindow.bottomLine
            color: view.playerWindow.statusText === "" ? Theme.textMuted
                : view.playerWindow.statusIsInfo ? Theme.accent
                : Theme.warning
            font.pixelSize: 11
            wrapMode: Text.WordWrap
            verticalAlignment: Text.AlignTop
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
