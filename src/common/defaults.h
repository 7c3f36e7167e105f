#pragma once
// The values a fresh start begins with and the window's size limits, in logical pixels: the one
// place the engine, the session, the shell, the platform layer and the markup take them from.

namespace vesnel {

// The volume of a fresh start (0 to 1), also what the window shows before the engine reports. A
// double, as the window holds it; the engine keeps it as the float nearest.
inline constexpr double kDefaultVolume = 0.8;

// The full view: its size on a fresh start, the least the window may be, and the most a size
// restored from the session may be (the user may drag the window larger).
inline constexpr float kDefaultWindowWidth = 460.0f;
inline constexpr float kDefaultWindowHeight = 660.0f;
inline constexpr float kMinWindowWidth = 400.0f;
inline constexpr float kMinWindowHeight = 580.0f;
inline constexpr float kMaxRestoredWindowWidth = 1600.0f;
inline constexpr float kMaxRestoredWindowHeight = 1600.0f;
// The full view's height limit as the window reports it; the width has none.
inline constexpr float kMaxWindowHeight = 16384.0f;

// The compact view: 360 x 84 when entered, its height fixed, its width free above 320.
inline constexpr float kCompactWindowWidth = 360.0f;
inline constexpr float kCompactWindowHeight = 84.0f;
inline constexpr float kCompactMinWindowWidth = 320.0f;

}  // namespace vesnel
