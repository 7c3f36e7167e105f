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
    property int repeatMode: 0
    property int selectedIndex: -1
    property bool autoFloatArmed: false
    property bool shuffle: false
    property bool systemDark: true
    property string durationText: "0:00"
    property string trackAlbum: ""
    property string trackArtist: ""
    property string trackTitle: "Nothing playing"
    property string version: ""
    property real volume: 0.8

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

    title: playing ? trackTitle + " — Vesnel" : "Vesnel"
    color: Theme.windowBackground
    flags: compact && pinned ? Qt.Window | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint : Qt.Window
    width: 460
    height: 660
    minimumWidth: compact ? 320 : 400
    minimumHeight: compact ? 84 : 580
    maximumHeight: compact ? 84 : 16384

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
