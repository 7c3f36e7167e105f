import QtQuick
import player

// The seek bar: a filled track with a knob showing a fraction 0..1. A click chooses a new
// fraction and reports it through changed(); while pressed the fill follows the pointer, and a
// release outside the bar reports nothing.
Item {
    id: bar

    property real value: 0
    property real trackHeight: 4
    property real handleSize: 10
    signal changed(real value)

    readonly property real shown: touch.pressed
        ? Math.min(Math.max(touch.mouseX / width, 0), 1)
        : value

    AccessibleSlider {
        id: accessible
        anchors.fill: parent
        current: bar.value
        onRequested: value => bar.changed(value)
        Accessible.role: Accessible.Slider
        Accessible.name: "Playback position"

        MouseArea {
            id: touch
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: mouse => accessible.requestAt(mouse.x)
        }
    }

    Rectangle {
        id: track
        y: (bar.height - bar.trackHeight) / 2
        width: bar.width
        height: bar.trackHeight
        radius: bar.trackHeight / 2
        color: Theme.border

        Rectangle {
            width: bar.shown * bar.width
            height: bar.trackHeight
            radius: bar.trackHeight / 2
            color: Theme.accent
        }
    }

    Loader {
        active: bar.enabled
        x: (bar.width - bar.handleSize) * bar.shown
        y: (bar.height - bar.handleSize) / 2
        sourceComponent: Component {
            SliderHandle { edge: bar.handleSize }
        }
    }
}
