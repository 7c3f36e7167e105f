/*
 * Tests the X display by opening one xcb connection to the display DISPLAY names, then closing it.
 */
#include "main/toolkit.h"

#include <xcb/xcb.h>

namespace vesnel::shell {

bool display_reachable() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

}  // namespace vesnel::shell
