import QtQuick
import player

// The thin frame round the pinned mini player, which then has no title bar.
Rectangle {
    color: "transparent"
    border.width: 1
    border.color: Theme.border
}
