import QtQuick
import player

// One line of a text from outside (a title, an artist, an album, a message), cut with an
// ellipsis at its end when it is too long. The line lays out only the start of the text that
// `room` can show (TextFit), so a text of thousands of characters costs what its visible part
// costs; it elides that start itself, so it shows what the whole text would show.
PlainText {
    // The whole text, which is also the line's accessible name.
    property string line
    // The widest the line can be.
    property real room: width

    text: TextFit.start(line, room, font)
    elide: Text.ElideRight
    Accessible.name: line
}
