import QtQuick

// A text that shows its string as it is. Every text that shows data from outside (titles,
// artists, albums, paths, status texts) is one of these: a tag is not markup, and must never
// style the window, load an image or carry a link.
Text {
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
