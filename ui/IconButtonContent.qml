import QtQuick

// An IconButton's icon: an embedded icon recoloured by the icon provider.
Image {
    required property string icon
    required property color colour

    // The provider renders at sourceSize times the device pixel ratio.
    sourceSize: Qt.size(width, height)
    fillMode: Image.PreserveAspectFit
    source: icon === "" ? "" : "image://icon/" + icon + "/" + colour.toString().substring(1)
    Accessible.role: Accessible.Graphic
}
