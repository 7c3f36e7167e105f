import QtQuick
import player

// A row's duration, centred in the row's right box.
Item {
    required property string duration
    PlainText {
        objectName: "rowDuration"
        x: (parent.width - width) / 2
        y: (parent.height - height) / 2
        text: parent.duration
        font.pixelSize: 11
        color: Theme.textMuted
        horizontalAlignment: Text.AlignRight
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
