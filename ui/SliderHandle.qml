import QtQuick

// A SliderBar's round knob.
Rectangle {
    required property real edge
    width: edge
    height: edge
    radius: edge / 2
    color: Theme.accent
}
