import QtQuick
import player

// The current cover, fitted to cover the frame and rounded with it.
RoundedImage {
    radius: 10
    Accessible.role: Accessible.Graphic
}
