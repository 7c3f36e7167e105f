import QtQuick
import QtQuick.Layouts
import player

// The compact player shown while the window is compact: transport, the track's texts, the
// seek bar, and the buttons that bring the full player back or pin the window on top. The
// wheel anywhere over it changes the volume; while pinned its body drags the window.
Item {
    id: view
    required property Window playerWindow

    readonly property bool hasTrack: playerWindow.currentIndex >= 0

    // Gets whatever the buttons and the seek bar do not take.
    MouseArea {
        objectName: "miniBackground"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: mouse => {
            if (view.playerWindow.pinned && mouse.button === Qt.LeftButton)
                view.playerWindow.dragWindow()
        }
        // Only a vertical turn changes the volume; a sideways one (no vertical part) leaves it.
        onWheel: wheel => {
            wheel.accepted = true
            if (wheel.angleDelta.y === 0) return
            const step = wheel.angleDelta.y > 0 ? 0.05 : -0.05
            view.playerWindow.setVolume(Math.min(Math.max(view.playerWindow.volume + step, 0), 1))
        }
    }

    // The buttons keep their own widths (34, 36, 34 with two 4 px gaps, 112 in all) from the
    // left margin; a 100 px row would squeeze them into one another.
    RowLayout {
        objectName: "miniTransport"
        x: 12
        y: 6
        height: 40
        spacing: 4

        IconButton {
            objectName: "miniPrevious"
            Layout.fillHeight: true
            icon: "icon-previous"
            size: 28
            iconSize: 16
            hint: "Previous (F1)"
            enabled: view.hasTrack
            onClicked: view.playerWindow.action("previous")
        }
        IconButton {
            objectName: "miniPlayPause"
            Layout.fillHeight: true
            Layout.minimumWidth: 36
            Layout.preferredWidth: 36
            Layout.maximumWidth: 36
            icon: view.playerWindow.playing ? "icon-pause" : "icon-play"
            size: 36
            primary: true
            hint: "Play or pause (Space)"
            enabled: view.playerWindow.queueRows > 0
            onClicked: view.playerWindow.action("toggle")
        }
        IconButton {
            objectName: "miniNext"
            Layout.fillHeight: true
            icon: "icon-next"
            size: 28
            iconSize: 16
            hint: "Next (F2)"
            enabled: view.hasTrack
            onClicked: view.playerWindow.action("next")
        }
    }

    Item {
        objectName: "miniTexts"
        x: 124
        y: 7
        width: view.width - 178
        height: 38

        ElidedText {
            objectName: "miniTitle"
            width: parent.width
            height: 20
            line: view.playerWindow.trackTitle
            font.pixelSize: 14
            font.weight: 600
            color: Theme.textPrimary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }

        Item {
            id: secondLine
            y: 21
            width: parent.width
            height: 16

            // The pair at its natural width, centred; the message gives way when it is too long.
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                height: parent.height
                spacing: 8

                ElidedText {
                    objectName: "miniMessage"
                    room: secondLine.width - 8 - time.implicitWidth
                    width: Math.max(0, Math.min(implicitWidth, room))
                    height: 16
                    line: view.playerWindow.statusText !== "" ? view.playerWindow.statusText : view.playerWindow.trackArtist
                    font.pixelSize: 12
                    verticalAlignment: Text.AlignVCenter
                    color: view.playerWindow.statusText === "" ? Theme.textSecondary
                        : view.playerWindow.statusIsInfo ? Theme.accent
                        : Theme.warning
                }
                PlainText {
                    id: time
                    objectName: "miniTime"
                    height: 16
                    text: view.playerWindow.positionText + " / " + view.playerWindow.durationText
                    font.pixelSize: 11
                    verticalAlignment: Text.AlignVCenter
                    color: Theme.textMuted
                }
            }
        }
    }

    IconButton {
        objectName: "miniExpand"
        x: view.width - 46
        y: 4
        width: 34
        height: 24
        size: 24
        iconSize: 14
        icon: "icon-expand"
        hint: "Show the full player"
        onClicked: view.playerWindow.setViewMode(view.playerWindow.darkMode, false, view.playerWindow.pinned,
                                                 view.playerWindow.autoFloat)
    }
    IconButton {
        objectName: "miniPin"
        x: view.width - 46
        y: 28
        width: 34
        height: 24
        size: 24
        iconSize: 14
        icon: "icon-pin"
        hint: view.playerWindow.pinned ? "Unpin (show the title bar)" : "Pin on top (hides the title bar)"
        checked: view.playerWindow.pinned
        onClicked: view.playerWindow.setViewMode(view.playerWindow.darkMode, true, !view.playerWindow.pinned,
                                                 view.playerWindow.autoFloat)
    }

    SliderBar {
        objectName: "miniSeek"
        x: 12
        y: 52
        width: view.width - 24
        height: 24
        value: view.playerWindow.progress
        enabled: view.hasTrack
        trackHeight: 3
        handleSize: 8
        onChanged: v => view.playerWindow.seekTo(v)
    }

    Loader {
        anchors.fill: parent
        active: view.playerWindow.pinned
        sourceComponent: Component { MiniPlayerBackdrop {} }
    }
}
