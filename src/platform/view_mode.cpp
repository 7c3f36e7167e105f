#include "platform/view_mode.h"

#include <QTimer>

namespace vesnel::platform {
namespace {

// One view switch's resize, carried to the next event-loop turn so that it meets the size
// limits of the new view rather than the old one.
struct DeferredResize {
    ui::PlayerWindowHandle window;
    QSizeF size;
};

void apply_deferred_resize(const DeferredResize& resize) {
    std::optional<ui::PlayerWindow> window = resize.window.upgrade();
    if (!window) return;
    window->window()->resize(resize.size.toSize());
}

}  // namespace

void apply_view_mode(const ui::PlayerWindowHandle& handle, engine::CommandSender& sender,
                     NormalWindowSize& normal_size, ViewFlags flags) {
    std::optional<ui::PlayerWindow> window = handle.upgrade();
    if (!window) return;
    const bool old_compact = window->compact();
    const bool old_hidden = old_compact && window->pinned();

    if (flags.compact && !old_compact) {
        const QSize inner = window->window()->size();  // logical pixels
        normal_size = NormalWindowSize{float(inner.width()), float(inner.height())};
    }
    const bool hidden = flags.compact && flags.pinned;

    window->set_dark_mode(flags.dark_mode);
    window->set_compact(flags.compact);
    window->set_pinned(flags.pinned);
    window->set_auto_float(flags.auto_float);
    if (flags.compact) window->set_settings_open(false);

    (void)sender.send(engine::cmd::SetViewFlags{flags.compact, flags.pinned, flags.auto_float, flags.dark_mode});

    if (flags.compact != old_compact || hidden != old_hidden) {
        const QSizeF target = flags.compact ? compact_window_size : QSizeF(normal_size.width, normal_size.height);
        DeferredResize resize{handle, target};
        QTimer::singleShot(0, window->window(), [resize] { apply_deferred_resize(resize); });
    }
}

void start_window_drag(const ui::PlayerWindowHandle& handle) {
    if (std::optional<ui::PlayerWindow> window = handle.upgrade()) (void)window->window()->startSystemMove();
}

void raise_window(const ui::PlayerWindowHandle& handle) {
    std::optional<ui::PlayerWindow> window = handle.upgrade();
    if (!window) return;
    QQuickWindow* native = window->window();
    // Only the minimised bit goes: a maximised or full-screen window comes back as it was.
    const Qt::WindowStates states = native->windowStates();
    if (states & Qt::WindowMinimized) native->setWindowStates(states & ~Qt::WindowMinimized);
    native->raise();
    native->requestActivate();
}

}  // namespace vesnel::platform
