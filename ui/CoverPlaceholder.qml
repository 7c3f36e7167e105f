import QtQuick
import player

// The music note shown in the cover frame while there is no cover.
Item {
    IconButtonContent {
        x: 28
        y: 28
        width: 36
        height: 36
        icon: "icon-music-note"
        colour: Theme.textMuted
    }
}
