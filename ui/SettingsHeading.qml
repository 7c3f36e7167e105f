import QtQuick
import player

// A section heading of the settings page, in capitals.
Text {
    font.pixelSize: 11
    font.weight: 600
    color: Theme.textSecondary
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
