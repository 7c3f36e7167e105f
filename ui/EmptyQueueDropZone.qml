import QtQuick
import player

// The invitation shown in the queue frame while the queue is empty; dropping works on the whole
// window, this only says so.
Item {
    PlainText {
        objectName: "emptyQueueText"
        x: Math.round((parent.width - width) / 2)
        y: Math.round((parent.height - height) / 2)
        text: "Add files or a folder, or drop music here"
        font.pixelSize: 11
        color: Theme.textMuted
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
