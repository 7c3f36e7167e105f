#pragma once
// Reading a window's pixels straight from the X server, for the benches that watch the real
// program's first frame.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vesnel::bench {

// The colour (0xRRGGBB) at (x, y) of window `w`; 0 when the server cannot say.
inline std::uint32_t pixel_at(xcb_connection_t* c, xcb_window_t w, std::int16_t x, std::int16_t y) {
    xcb_get_image_reply_t* image =
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, 1, 1, ~0u), nullptr);
    if (!image) return 0;
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, xcb_get_image_data(image), 4);
    std::free(image);
    return pixel & 0xffffff;
}

// The size of window `w`, or 0 x 0 when the server cannot say.
inline std::pair<int, int> window_size(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!g) return {0, 0};
    const std::pair<int, int> size{g->width, g->height};
    std::free(g);
    return size;
}

// The colour at the centre of window `w`; 0 when the server cannot say.
inline std::uint32_t centre_pixel(xcb_connection_t* c, xcb_window_t w) {
    const auto [width, height] = window_size(c, w);
    return width > 0 ? pixel_at(c, w, std::int16_t(width / 2), std::int16_t(height / 2)) : 0;
}

}  // namespace vesnel::bench
