import QtQuick
import player

// The bar at the left edge of the current track's row.
Rectangle {
    width: 4
    height: 54
    color: Theme.currentRowAccent
}
