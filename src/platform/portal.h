#pragma once
// Where the desktop portal answers on the session bus (the pickers and the colour scheme).

namespace vesnel::platform {

inline constexpr const char* portal_service = "org.freedesktop.portal.Desktop";
inline constexpr const char* portal_path = "/org/freedesktop/portal/desktop";

}  // namespace vesnel::platform
