pragma Singleton
import QtQuick

// The dark flag and the fourteen palette colours, each a dark and a light value.
QtObject {
    property bool dark: true

    readonly property color windowBackground: dark ? "#121716" : "#f6f8f6"
    readonly property color surface: dark ? "#1c2421" : "#ffffff"
    readonly property color textPrimary: dark ? "#f0f5f0" : "#17291c"
    readonly property color textSecondary: dark ? "#aab9af" : "#52675a"
    readonly property color textMuted: dark ? "#82958a" : "#5b7063"
    readonly property color accent: dark ? "#b9edc1" : "#286b3e"
    readonly property color accentHover: dark ? "#d2f5d7" : "#347f4b"
    readonly property color textOnAccent: dark ? "#183320" : "#ffffff"
    readonly property color checkedBackground: dark ? "#294233" : "#dcf0e0"
    readonly property color hoverBackground: dark ? "#29352f" : "#e9f1eb"
    readonly property color border: dark ? "#34413a" : "#dce5dd"
    readonly property color warning: dark ? "#f0c674" : "#8a5a00"
    readonly property color currentRowBackground: dark ? "#35283f" : "#ecddf7"
    readonly property color currentRowAccent: dark ? "#dfb9f3" : "#69317f"
}
