import QtQuick

// The settings page over the player: appearance, shortcuts and the about section.
Item {
    required property Window playerWindow
}
