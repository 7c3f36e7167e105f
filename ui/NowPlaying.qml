import QtQuick
import player

// The full player's now-playing row: the cover frame and the four lines of the current track.
Item {
    id: block
    required property Window playerWindow

    objectName: "nowPlaying"
    height: 92

    Rectangle {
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
            active: block.playerWindow.hasCover
            sourceComponent: Component { CoverArt { image: block.playerWindow.coverArt } }
        }
        Loader {
            anchors.fill: parent
            active: !block.playerWindow.hasCover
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
                text: block.playerWindow.statusWord
                font.pixelSize: 10
                font.weight: 600
                color: Theme.accent
                verticalAlignment: Text.AlignTop
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            ElidedText {
                id: titleLine
                objectName: "titleLine"
                width: parent.width
                height: implicitHeight + texts.spare
                line: block.playerWindow.trackTitle
                font.pixelSize: 20
                font.weight: 600
                color: Theme.textPrimary
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
            }
            ElidedText {
                id: artistLine
                objectName: "artistLine"
                width: parent.width
                height: implicitHeight + texts.spare
                line: block.playerWindow.trackArtist
                color: Theme.textSecondary
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
            }
            ElidedText {
                id: albumLine
                objectName: "albumLine"
                width: parent.width
                height: implicitHeight + texts.spare
                line: block.playerWindow.trackAlbum
                font.pixelSize: 11
                color: Theme.textMuted
                wrapMode: Text.NoWrap
                verticalAlignment: Text.AlignTop
                Accessible.role: Accessible.StaticText
            }
        }
    }
}
