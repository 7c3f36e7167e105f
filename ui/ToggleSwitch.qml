import QtQuick
import QtQuick.Layouts
import player

// An on/off switch with a label and a description beside its track, all of it clickable. It
// never flips itself: a click asks through toggled(), and checked follows its binding.
Item {
    id: toggle

    property bool checked: false
    property string label: ""
    property string description: ""
    signal toggled()

    implicitWidth: texts.implicitWidth + 52
    implicitHeight: 46
    Layout.minimumHeight: 46
    Layout.maximumHeight: 46

    // Qt 6.4 has no switch role; a checkable check box is what assistive technology knows.
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: checked

    // Found by name by Qt's accessibility bridge, so each action is listed once; the toggle
    // action would otherwise flip checked itself, past its binding.
    function accessiblePressAction() { toggle.toggled() }
    function accessibleToggleAction() { toggle.toggled() }

    Column {
        id: texts
        anchors.verticalCenter: parent.verticalCenter
        width: toggle.width - 52
        spacing: 2

        PlainText {
            objectName: "toggleLabel"
            width: parent.width
            text: toggle.label
            font.pixelSize: 13
            color: Theme.textPrimary
        }
        PlainText {
            objectName: "toggleDescription"
            width: parent.width
            text: toggle.description
            font.pixelSize: 11
            color: Theme.textMuted
            wrapMode: Text.WordWrap
        }
    }

    Rectangle {
        objectName: "toggleTrack"
        x: toggle.width - 40
        y: 12
        width: 40
        height: 22
        radius: 11
        color: toggle.checked ? Theme.accent : Theme.border

        Rectangle {
            objectName: "toggleKnob"
            x: toggle.checked ? 20 : 2
            y: 2
            width: 18
            height: 18
            radius: 9
            color: toggle.checked ? Theme.textOnAccent : Theme.textMuted
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: toggle.toggled()
    }
}
