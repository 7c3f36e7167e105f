import QtQuick
import player

// The window and everything the rest of the program sees of the user interface: the
// properties the shell sets and reads, the callbacks through which the views ask for work,
// and which of the three views exists.
Window {
    id: root

    property bool settingsOpen: false
    property bool compact: false
    property var coverArt
    property int currentIndex: -1
    property bool darkMode: true
    property string positionText: "0:00"
    property bool autoFloat: false
    property bool hasCover: false
    property bool scanning: false
    property bool muted: false
    property string statusText: ""
    property bool statusIsInfo: false
    property bool pinned: false
    property bool playing: false
    property real progress: 0
    property var queue
    property int repeatMode: RepeatMode.Off
    property bool autoFloatArmed: false
    property bool shuffle: false
    property bool systemDark: true
    property string durationText: "0:00"
    property string trackAlbum: ""
    property string trackArtist: ""
    property string trackTitle: "Nothing playing"
    property string version: ""
    property real volume: Defaults.volume

    // The selected row, changed only by its owner by the rules of what happened.
    readonly property RowSelection selection: RowSelection {}
    readonly property int selectedIndex: selection.row
    // Texts that follow from the properties above, decided and kept up to date by the typed face.
    property string statusWord: ""
    property string bottomLine: ""
    property string volumeText: ""
    property string windowTitle: "Vesnel"
    // What those texts and the views read beside the properties.
    readonly property int queueRows: queue ? queue.count : 0
    readonly property string hoverHint: StatusHint.text

    signal action(string key)
    signal setViewMode(bool dark, bool compact, bool pinned, bool autoFloat)
    signal setVolume(real value)
    signal seekTo(real fraction)
    signal playRow(int row)
    signal removeRow(int row)
    signal moveRow(int fromRow, int toRow)
    signal clearQueue()
    signal addFiles()
    signal addFolder()
    signal dragWindow()

    // The theme and the toolkit's palette follow darkMode.
    function applyDarkMode() {
        Theme.dark = darkMode
        StylePalette.setScheme(darkMode)
    }

    title: windowTitle
    color: Theme.windowBackground
    flags: compact && pinned ? Qt.Window | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint : Qt.Window
    width: Defaults.windowWidth
    height: Defaults.windowHeight
    minimumWidth: compact ? Defaults.compactMinimumWidth : Defaults.minimumWidth
    minimumHeight: compact ? Defaults.compactHeight : Defaults.minimumHeight
    maximumHeight: compact ? Defaults.compactHeight : Defaults.maximumHeight

    // The settings page covers the player whole: hidden, the player beneath is neither drawn
    // nor reported to assistive technology as showing.
    Loader {
        anchors.fill: parent
        active: !root.compact
        visible: !root.settingsOpen
        sourceComponent: Component { FullPlayerView { playerWindow: root } }
    }
    Loader {
        anchors.fill: parent
        active: root.compact
        visible: !root.settingsOpen
        sourceComponent: Component { MiniPlayerView { playerWindow: root } }
    }
    Loader {
        anchors.fill: parent
        active: root.settingsOpen
        sourceComponent: Component { SettingsPage { playerWindow: root } }
    }

    Component.onCompleted: Theme.dark = darkMode
    onDarkModeChanged: applyDarkMode()
}
