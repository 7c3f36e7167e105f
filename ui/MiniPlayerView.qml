import QtQuick

// The compact player shown while the window is compact.
Item {
    required property Window playerWindow
}
