#pragma once
// The two window sizes: the full player, sized by the user, and the compact 360 x 84 mini
// player, which can be pinned on top without a title bar. A switch keeps the window's top-right
// corner where it was, moved back onto its monitor when the new size would leave it. UI thread
// only.

#include <QSizeF>

#include "engine/records.h"
#include "platform/pickers.h"
#include "ui/player_window.h"

namespace vesnel::platform {

// The size of the full view to restore when leaving the compact view, in logical pixels.
// Start-up creates it; the switch updates it on entering the compact view.
struct NormalWindowSize {
    float width = 460.0f;
    float height = 660.0f;
};

inline constexpr QSizeF compact_window_size{360.0, 84.0};

// The four flags of a view switch, in the order the window's callback gives them.
struct ViewFlags {
    bool dark_mode = true;
    bool compact = false;
    bool pinned = false;
    bool auto_float = false;
};

// The window's set-view-mode handler. Sets the four flags (and closes the settings page when
// compact), sends SetViewFlags so the session keeps them, and, when the view or the title bar
// changes, resizes the window on the next event-loop turn: 360 x 84 when compact, else the
// normal size, which it first records when entering the compact view. The title bar follows
// (off exactly while compact and pinned), and the outer top-right corner stays put unless the
// window would then leave its monitor's right or bottom edge. A window that is gone makes it a
// no-op; a failed send is dropped.
void apply_view_mode(const ui::PlayerWindowHandle& window, engine::CommandSender& sender,
                     NormalWindowSize& normal_size, ViewFlags flags);

// The window's drag-window handler: the window system moves the window with the pointer, as if
// its title bar had been pressed, until the button is released. Failures are ignored.
void start_window_drag(const ui::PlayerWindowHandle& window);

// The focus-loss check: floats the window as the pinned mini player when it has lost the focus,
// is not minimised, auto-float is armed and on, it is not already compact and pinned, and no
// picker is open. Otherwise it does nothing.
void check_auto_float(const ui::PlayerWindowHandle& window, const Pickers& pickers);

// Un-minimises the window (a maximised one stays maximised), brings it to the front and asks
// for the focus. UI thread; a window that is gone makes it a no-op.
void raise_window(const ui::PlayerWindowHandle& window);

}  // namespace vesnel::platform
