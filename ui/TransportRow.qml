import QtQuick
import player

// The full player's transport: shuffle, previous, play or pause, next and repeat, centred.
Item {
    id: transport
    required property Window playerWindow

    objectName: "transportRow"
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
            checked: transport.playerWindow.shuffle
            onClicked: transport.playerWindow.action("shuffle")
        }
        IconButton {
            objectName: "previousButton"
            height: 46
            icon: "icon-previous"
            hint: "Previous (F1)"
            enabled: transport.playerWindow.currentIndex >= 0
            onClicked: transport.playerWindow.action("previous")
        }
        IconButton {
            objectName: "playButton"
            primary: true
            width: 46
            icon: transport.playerWindow.playing ? "icon-pause" : "icon-play"
            hint: "Play or pause (Space)"
            enabled: transport.playerWindow.queueRows > 0
            onClicked: transport.playerWindow.action("toggle")
        }
        IconButton {
            objectName: "nextButton"
            height: 46
            icon: "icon-next"
            hint: "Next (F2)"
            enabled: transport.playerWindow.currentIndex >= 0
            onClicked: transport.playerWindow.action("next")
        }
        IconButton {
            objectName: "repeatButton"
            height: 46
            icon: transport.playerWindow.repeatMode === RepeatMode.One ? "icon-repeat-one" : "icon-repeat"
            hint: "Repeat (R)"
            checked: transport.playerWindow.repeatMode !== RepeatMode.Off
            onClicked: transport.playerWindow.action("repeat")
        }
    }
}
