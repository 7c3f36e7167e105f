pragma Singleton
import QtQuick

// The hint of the button under the pointer, shown by the full player's bottom line.
QtObject {
    property string text: ""
}
