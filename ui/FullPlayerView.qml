import QtQuick

// The full player: header, now playing, seek, transport, volume, queue and bottom line. It
// reads and acts only through the PlayerWindow it is shown in.
Item {
    required property Window playerWindow
}
