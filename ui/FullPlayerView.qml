import QtQuick
import QtQuick.Layouts
import player

// The full player: header, now playing, seek, transport, volume, queue and bottom line. It
// reads and acts only through the PlayerWindow it is shown in, and keeps no state of its own.
Item {
    id: view
    required property Window playerWindow

    readonly property int rowCount: playerWindow.queue ? playerWindow.queue.count : 0
    readonly property bool hasStatus: playerWindow.statusText !== ""
    readonly property real bottomLineHeight: hasStatus ? 30 : 16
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

        // ---- header ----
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

        // ---- now playing ----
        Item {
            objectName: "nowPlaying"
            width: parent.width
            height: 92

            Rectangle {
                id: coverFrame
                objectName: "coverFrame"
                x: 8
                y: 8
                width: 92
                height: 92
                radius: 10
                color: Theme.surface
                border.width: 1
                border.color: Theme.border

                Loader {
                    anchors.fill: parent
                    active: view.playerWindow.hasCover
                    sourceComponent: Component { CoverArt { image: view.playerWindow.coverArt } }
                }
                Loader {
                    anchors.fill: parent
                    active: !view.playerWindow.hasCover
                    sourceComponent: Component { CoverPlaceholder {} }
                }
                // The frame's line stays visible above a cover.
                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.border
                }
            }

            Item {
                id: texts
                x: 116
                y: 8
                width: parent.width - 124
                height: 76
                // Spare height is shared equally among the four lines.
                readonly property real spare: Math.max(0, (height - 9 - statusWord.implicitHeight
                    - titleLine.implicitHeight - artistLine.implicitHeight - albumLine.implicitHeight) / 4)

                Column {
                    width: parent.width
                    spacing: 3
                    PlainText {
                        id: statusWord
                        objectName: "statusWord"
                        width: parent.width
                        height: implicitHeight + texts.spare
                        text: view.playerWindow.playing ? "NOW PLAYING"
                            : view.playerWindow.currentIndex < 0 ? "YOUR MUSIC"
                            : view.playerWindow.progress > 0 ? "PAUSED"
                            : "READY TO PLAY"
                        font.pixelSize: 10
                        font.weight: 600
                        color: Theme.accent
                        verticalAlignment: Text.AlignTop
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    PlainText {
                        id: titleLine
                        objectName: "titleLine"
                        width: parent.width
                        height: implicitHeight + texts.spare
                        text: view.playerWindow.trackTitle
                        font.pixelSize: 20
                        font.weight: 600
                        color: Theme.textPrimary
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    PlainText {
                        id: artistLine
                        objectName: "artistLine"
                        width: parent.width
                        height: implicitHeight + texts.spare
                        text: view.playerWindow.trackArtist
                        color: Theme.textSecondary
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    PlainText {
                        id: albumLine
                        objectName: "albumLine"
                        width: parent.width
                        height: implicitHeight + texts.spare
                        text: view.playerWindow.trackAlbum
                        font.pixelSize: 11
                        color: Theme.textMuted
                        elide: Text.ElideRight
                        wrapMode: Text.NoWrap
                        verticalAlignment: Text.AlignTop
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }

        // ---- seek ----
        Item {
            objectName: "seekRow"
            width: parent.width
            height: 43
            SliderBar {
                objectName: "seekBar"
                x: 8
                width: parent.width - 16
                height: 24
                value: view.playerWindow.progress
                enabled: view.playerWindow.currentIndex >= 0
                onChanged: f => view.playerWindow.seekTo(f)
            }
            PlainText {
                objectName: "positionText"
                x: 8
                y: 27
                width: 70
                height: 16
                text: view.playerWindow.positionText
                font.pixelSize: 11
                color: Theme.textMuted
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PlainText {
                objectName: "durationText"
                x: parent.width - 8 - 70
                y: 27
                width: 70
                height: 16
                text: view.playerWindow.durationText
                font.pixelSize: 11
                color: Theme.textMuted
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // ---- transport ----
        Item {
            objectName: "transportRow"
            width: parent.width
            height: 46
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                height: 46
                spacing: 13
                IconButton {
                    objectName: "shuffleButton"
                    height: 46
                    icon: "icon-shuffle"
                    hint: "Shuffle (S)"
                    checked: view.playerWindow.shuffle
                    onClicked: view.playerWindow.action("shuffle")
                }
                IconButton {
                    objectName: "previousButton"
                    height: 46
                    icon: "icon-previous"
                    hint: "Previous (F1)"
                    enabled: view.playerWindow.currentIndex >= 0
                    onClicked: view.playerWindow.action("previous")
                }
                IconButton {
                    objectName: "playButton"
                    primary: true
                    width: 46
                    icon: view.playerWindow.playing ? "icon-pause" : "icon-play"
                    hint: "Play or pause (Space)"
                    enabled: view.rowCount > 0
                    onClicked: view.playerWindow.action("toggle")
                }
                IconButton {
                    objectName: "nextButton"
                    height: 46
                    icon: "icon-next"
                    hint: "Next (F2)"
                    enabled: view.playerWindow.currentIndex >= 0
                    onClicked: view.playerWindow.action("next")
                }
                IconButton {
                    objectName: "repeatButton"
                    height: 46
                    icon: view.playerWindow.repeatMode === 2 ? "icon-repeat-one" : "icon-repeat"
                    hint: "Repeat (R)"
                    checked: view.playerWindow.repeatMode > 0
                    onClicked: view.playerWindow.action("repeat")
                }
            }
        }

        // ---- volume ----
        Item {
            objectName: "volumeRow"
            width: parent.width
            height: 32
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                height: 32
                spacing: 9
                IconButton {
                    objectName: "muteButton"
                    icon: view.playerWindow.muted ? "icon-muted" : "icon-volume"
                    hint: "Mute (M)"
                    checked: view.playerWindow.muted
                    onClicked: view.playerWindow.action("mute")
                }
                AccessibleSlider {
                    id: volume
                    objectName: "volumeControl"
                    width: 140
                    height: 32
                    current: view.playerWindow.volume
                    step: 0.05
                    onRequested: v => view.playerWindow.setVolume(v)
                    Accessible.role: Accessible.Slider
                    Accessible.name: "Volume"
                    Accessible.onIncreaseAction: volume.increment()
                    Accessible.onDecreaseAction: volume.decrement()
                    readonly property color fill: view.playerWindow.muted ? Theme.textMuted : Theme.accent

                    Rectangle {
                        y: 14
                        width: 140
                        height: 4
                        radius: 2
                        color: Theme.border
                        Rectangle {
                            width: view.playerWindow.volume * 140
                            height: 4
                            radius: 2
                            color: volume.fill
                        }
                    }
                    Rectangle {
                        objectName: "volumeKnob"
                        x: view.playerWindow.volume * 128
                        y: 10
                        width: 12
                        height: 12
                        radius: 6
                        color: volume.fill
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onPositionChanged: mouse => { if (pressed) view.playerWindow.setVolume(Math.min(Math.max(mouse.x / 140, 0), 1)) }
                        onClicked: mouse => view.playerWindow.setVolume(Math.min(Math.max(mouse.x / 140, 0), 1))
                    }
                }
                PlainText {
                    objectName: "volumePercent"
                    width: 35
                    height: 32
                    text: Math.round(view.playerWindow.volume * 100) + "%"
                    font.pixelSize: 11
                    color: Theme.textMuted
                    horizontalAlignment: Text.AlignRight
                    verticalAlignment: Text.AlignVCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        // ---- divider ----
        Rectangle {
            objectName: "divider"
            width: parent.width
            height: 1
            color: Theme.border
        }

        // ---- queue area ----
        Item {
            objectName: "queueArea"
            width: parent.width
            height: view.queueAreaHeight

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
                    text: "QUEUE  " + view.rowCount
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
                    enabled: view.rowCount > 0
                    onClicked: {
                        view.playerWindow.clearQueue()
                        view.playerWindow.selectedIndex = -1
                    }
                }
                IconButton {
                    objectName: "addFilesButton"
                    Layout.alignment: Qt.AlignTop
                    label: "+ Files"
                    hint: "Add files (Ctrl+O)"
                    onClicked: view.playerWindow.addFiles()
                }
                IconButton {
                    objectName: "addFolderButton"
                    Layout.alignment: Qt.AlignTop
                    Layout.rightMargin: 8
                    label: "+ Folder"
                    hint: "Add folder (Ctrl+Shift+O)"
                    onClicked: view.playerWindow.addFolder()
                }
            }

            Rectangle {
                id: queueFrame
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
                    active: view.rowCount === 0
                    sourceComponent: Component { EmptyQueueDropZone {} }
                }
                Loader {
                    objectName: "queueListLoader"
                    anchors.fill: parent
                    active: view.rowCount > 0
                    sourceComponent: Component { QueueList { playerWindow: view.playerWindow } }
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

        // ---- bottom line ----
        PlainText {
            objectName: "bottomLine"
            width: parent.width
            height: view.bottomLineHeight
            text: view.hasStatus ? view.playerWindow.statusText
                : view.playerWindow.scanning ? "Adding your music…"
                : StatusHint.text !== "" ? StatusHint.text
                : view.rowCount > 0 ? "Double-click a track to play"
                : ""
            color: !view.hasStatus ? Theme.textMuted : view.playerWindow.statusIsInfo ? Theme.accent : Theme.warning
            font.pixelSize: 11
            wrapMode: Text.WordWrap
            verticalAlignment: Text.AlignTop
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
