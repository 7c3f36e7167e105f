import QtQuick
import QtQuick.Layouts

// The program's only button: an icon or a short label in a rounded box whose colours follow
// its state and the theme; while hovered it publishes its hint.
Item {
    id: button

    property string label: ""
    property string hint: label
    property string icon: ""
    property real iconSize: 19
    property real size: primary ? 46 : 32
    property bool checked: false
    property bool primary: false
    signal clicked()

    readonly property bool hovered: touch.containsMouse
    // Whether the hint on show was put there by this button's hover.
    property bool showsHint: false
    readonly property real naturalWidth: label === "" ? Math.max(size, 34) : labelText.implicitWidth + 24
    readonly property color foreground: !enabled ? Theme.textMuted
        : primary ? Theme.textOnAccent
        : checked ? Theme.accent
        : Theme.textPrimary

    implicitWidth: naturalWidth
    implicitHeight: size
    Layout.minimumWidth: naturalWidth
    Layout.preferredWidth: naturalWidth
    Layout.fillWidth: false

    // The default action, found by name by Qt's accessibility bridge (a handler on Accessible
    // would list the action a second time). A button hidden under another page does nothing.
    function accessiblePressAction() {
        if (enabled && visible) clicked()
    }

    Accessible.role: Accessible.Button
    Accessible.name: hint
    // Keys go to the window's shortcuts, never to a button: focusing one would mean nothing.
    Accessible.focusable: false

    Rectangle {
        id: box
        y: (button.height - button.size) / 2
        width: button.width
        height: button.size
        radius: button.primary ? button.size / 2 : 8
        border.width: button.primary ? 0 : 1
        border.color: button.checked ? Theme.accent : Theme.border
        color: !button.enabled ? Theme.surface
            : button.primary ? (button.hovered ? Theme.accentHover : Theme.accent)
            : button.checked ? Theme.checkedBackground
            : button.hovered ? Theme.hoverBackground
            : Theme.surface

        PlainText {
            id: labelText
            visible: button.label !== ""
            x: (button.width - width) / 2
            y: (button.size - height) / 2
            text: button.label
            color: button.foreground
            font.pixelSize: button.primary ? 16 : 12
            font.weight: button.primary ? 600 : 500
            Accessible.role: Accessible.StaticText
            Accessible.name: button.label
            Accessible.ignored: button.label === ""
        }

        Loader {
            active: button.label === ""
            x: (button.width - button.iconSize) / 2
            y: (button.size - button.iconSize) / 2
            width: button.iconSize
            height: button.iconSize
            sourceComponent: Component {
                IconButtonContent {
                    icon: button.icon
                    colour: button.foreground
                    opacity: button.enabled ? 1 : 0.45
                }
            }
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        enabled: button.enabled
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
        onContainsMouseChanged: {
            if (containsMouse)
                StatusHint.text = button.hint
            else if (StatusHint.text === button.hint)
                StatusHint.text = ""
            button.showsHint = containsMouse
        }
    }

    // A button that goes while hovered takes its hint with it: nothing else would clear it.
    Component.onDestruction: if (showsHint && StatusHint.text === hint) StatusHint.text = ""
}
