import QtQuick
import player

// The full player's seek row: the seek bar over the elapsed and the total time.
Item {
    id: seek
    required property Window playerWindow

    objectName: "seekRow"
    height: 43

    SliderBar {
        objectName: "seekBar"
        x: 8
        width: parent.width - 16
        height: 24
        value: seek.playerWindow.progress
        enabled: seek.playerWindow.currentIndex >= 0
        onChanged: f => seek.playerWindow.seekTo(f)
    }
    PlainText {
        objectName: "positionText"
        x: 8
        y: 27
        width: 70
        height: 16
        text: seek.playerWindow.positionText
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
        text: seek.playerWindow.durationText
        font.pixelSize: 11
        color: Theme.textMuted
        horizontalAlignment: Text.AlignRight
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
