#pragma once
// Reading a window's pixels straight from the X server, for the benches that watch the real
// program's first frame.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vesnel::bench {

// The colour (0xRRGGBB) at the centre of window `w`; 0 when the server cannot say.
inline std::uint32_t centre_pixel(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!g) return 0;
    const std::int16_t x = std::int16_t(g->width / 2), y = std::int16_t(g->height / 2);
    std::free(g);
    xcb_get_image_reply_t* image =
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, 1, 1, ~0u), nullptr);
    if (!image) return 0;
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, xcb_get_image_data(image), 4);
    std::free(image);
    return pixel & 0xffffff;
}

}  // namespace vesnel::bench
