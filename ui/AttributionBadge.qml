import QtQuick
import QtQuick.Layouts
import player

// The toolkit's credit in the about section: "Made with Qt" and the version the program runs
// on, in the palette's colours.
Rectangle {
    id: badge
    implicitWidth: texts.implicitWidth + 32
    implicitHeight: 72
    radius: 8
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    ColumnLayout {
        id: texts
        anchors.verticalCenter: parent.verticalCenter
        x: 16
        spacing: 4

        Text {
            objectName: "badgeTitle"
            text: "Made with Qt"
            font.pixelSize: 15
            font.weight: 600
            color: Theme.accent
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PlainText {
            objectName: "badgeVersion"
            text: "Qt " + ToolkitInfo.version
            font.pixelSize: 11
            color: Theme.textMuted
        }
    }
}
