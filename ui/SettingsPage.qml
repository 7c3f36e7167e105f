import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import player

// The settings page over the player: a fixed header with "Done", and below it a scrolling
// column with the appearance choice, the shortcut table and the about section. It keeps no
// state: each opening starts at the top.
Item {
    id: page
    required property Window playerWindow

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    // Keeps presses, hover and the wheel from the view underneath.
    MouseArea {
        objectName: "settingsShield"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        RowLayout {
            objectName: "settingsHeader"
            Layout.fillWidth: true
            Layout.minimumHeight: 32
            Layout.maximumHeight: 32
            spacing: 8

            Text {
                Layout.leftMargin: 8
                Layout.preferredHeight: 32
                text: "Settings"
                font.pixelSize: 22
                font.weight: 600
                color: Theme.textPrimary
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            IconButton {
                objectName: "settingsDone"
                Layout.rightMargin: 8
                Layout.alignment: Qt.AlignTop
                label: "Done"
                hint: "Back to music (Esc)"
                onClicked: page.playerWindow.settingsOpen = false
            }
        }

        Flickable {
            id: scroll
            objectName: "settingsScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 50
            Layout.minimumHeight: 50
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // The viewport is never narrower than the column's widest cell needs, so a narrow
            // window scrolls sideways instead of squeezing the shortcut table.
            contentWidth: Math.max(width, Math.max(shortcuts.implicitWidth, badge.implicitWidth) + 14)
            contentHeight: Math.max(height, column.implicitHeight)
            // Left out of the accessibility tree, as the queue list's are.
            ScrollBar.vertical: ScrollBar { implicitWidth: 14; Accessible.ignored: true }
            ScrollBar.horizontal: ScrollBar { implicitHeight: 14; Accessible.ignored: true }

            ColumnLayout {
                id: column
                objectName: "settingsColumn"
                width: scroll.contentWidth - 14
                spacing: 8

                SettingsHeading { text: "APPEARANCE" }
                RowLayout {
                    objectName: "settingsThemeRow"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 34
                    Layout.maximumHeight: 34
                    spacing: 6

                    Text {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 34
                        text: "Theme"
                        color: Theme.textPrimary
                        verticalAlignment: Text.AlignVCenter
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    IconButton {
                        objectName: "settingsLight"
                        Layout.alignment: Qt.AlignTop
                        label: "Light"
                        checked: !page.playerWindow.darkMode
                        onClicked: page.playerWindow.setViewMode(false, false, page.playerWindow.pinned,
                                                                 page.playerWindow.autoFloat)
                    }
                    IconButton {
                        objectName: "settingsDark"
                        Layout.alignment: Qt.AlignTop
                        label: "Dark"
                        checked: page.playerWindow.darkMode
                        onClicked: page.playerWindow.setViewMode(true, false, page.playerWindow.pinned,
                                                                 page.playerWindow.autoFloat)
                    }
                }
                // Not offered: the focus-loss float it would switch is never armed. Hidden, it
                // takes no cell and no spacing in the column.
                Loader {
                    objectName: "settingsAutoFloat"
                    active: false
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredHeight: 46
                    sourceComponent: Component { AutoFloatOption { playerWindow: page.playerWindow } }
                }
                Item { Layout.preferredHeight: 8 }

                SettingsHeading { text: "SHORTCUTS" }
                ShortcutTable {
                    id: shortcuts
                    Layout.fillWidth: true
                }
                Item { Layout.preferredHeight: 8 }

                SettingsHeading { text: "ABOUT" }
                PlainText {
                    objectName: "settingsVersion"
                    Layout.fillWidth: true
                    text: "Vesnel  \u00b7  version " + page.playerWindow.version
                    font.weight: 600
                    color: Theme.textPrimary
                }
                Text {
                    objectName: "settingsCredits"
                    Layout.fillWidth: true
                    text: "Designed and directed by the Vesnel developers, from the first sketch through "
                        + "all of its later polishing."
                    font.pixelSize: 12
                    color: Theme.textSecondary
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    objectName: "settingsBuiltWith"
                    Layout.fillWidth: true
                    text: "Built with C++ and the open-source libraries Qt, FFmpeg, PulseAudio, TagLib and more. "
                        + "Vesnel's own code is released under the MIT licence; Qt is used under the terms "
                        + "of its own licence (LGPL 3). Full list: THIRD_PARTY_NOTICES.md."
                    font.pixelSize: 11
                    color: Theme.textMuted
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                AttributionBadge {
                    id: badge
                    Layout.fillWidth: true
                    Layout.minimumWidth: implicitWidth
                    Layout.minimumHeight: 72
                    Layout.maximumHeight: 72
                }
            }
        }
    }
}
