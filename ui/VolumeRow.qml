import QtQuick
import player

// The full player's volume row: the mute button, the volume control and its percentage.
Item {
    id: row
    required property Window playerWindow

    objectName: "volumeRow"
    height: 32

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        height: 32
        spacing: 9
        IconButton {
            objectName: "muteButton"
            icon: row.playerWindow.muted ? "icon-muted" : "icon-volume"
            hint: "Mute (M)"
            checked: row.playerWindow.muted
            onClicked: row.playerWindow.action("mute")
        }
        AccessibleSlider {
            id: volume
            objectName: "volumeControl"
            width: 140
            height: 32
            current: row.playerWindow.volume
            step: 0.05
            onRequested: v => row.playerWindow.setVolume(v)
            Accessible.role: Accessible.Slider
            Accessible.name: "Volume"
            readonly property color fill: row.playerWindow.muted ? Theme.textMuted : Theme.accent

            Rectangle {
                y: 14
                width: 140
                height: 4
                radius: 2
                color: Theme.border
                Rectangle {
                    width: row.playerWindow.volume * 140
                    height: 4
                    radius: 2
                    color: volume.fill
                }
            }
            Rectangle {
                objectName: "volumeKnob"
                x: row.playerWindow.volume * 128
                y: 10
                width: 12
                height: 12
                radius: 6
                color: volume.fill
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onPositionChanged: mouse => { if (pressed) volume.requestAt(mouse.x) }
                onClicked: mouse => volume.requestAt(mouse.x)
            }
        }
        PlainText {
            objectName: "volumePercent"
            width: 35
            height: 32
            text: row.playerWindow.volumeText
            font.pixelSize: 11
            color: Theme.textMuted
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
