import QtQuick
import player

// The switch for floating the mini player when the window loses the focus. The settings page
// does not offer it: the float it controls is never armed.
ToggleSwitch {
    required property Window playerWindow

    label: "Float the mini player when I switch windows"
    description: "It stays on top with no title bar. Press the expand button to bring the full player back."
    checked: playerWindow.autoFloat
    onToggled: playerWindow.setViewMode(playerWindow.darkMode, playerWindow.compact, playerWindow.pinned,
                                        !playerWindow.autoFloat)
}
