#pragma once
// The desktop's colour scheme, for a session that names no theme of its own: the desktop
// portal's "color-scheme" setting where the session bus has a portal, else the palette of a
// loaded platform theme. Read once, at start, on the UI thread after the application object
// exists.

namespace vesnel::platform {

enum class ColorScheme { Unknown, Dark, Light };

// Asks the portal (org.freedesktop.portal.Settings, "org.freedesktop.appearance"
// "color-scheme": 1 prefers dark, 2 prefers light; waits at most a second), then a platform
// theme that brings a palette of its own (dark when its window text is lighter than its
// window). Unknown when neither says.
ColorScheme desktop_color_scheme();

}  // namespace vesnel::platform
