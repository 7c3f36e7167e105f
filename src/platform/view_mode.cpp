#include "platform/view_mode.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <chrono>


namespace vesnel::platform {
namespace {

// One view switch's resize, carried to the next event-loop turn so that it meets the size
// limits of the new view rather than the old one.
struct DeferredResize {
    ui::PlayerWindowHandle window;
    QSizeF size;
    bool anchored = false;
    int anchor_right = 0;  // outer right edge before the switch
    int anchor_top = 0;    // outer top edge before the switch
    bool hide_title_bar = false;
    QMargins frame;  // the frame the window manager will draw around the new size
};

// The frame of the window with its title bar: the current one, or, while it has none, the one
// seen last (the window manager reports a returning frame only after the move is due).
constexpr const char* title_bar_frame_key = "vesnelTitleBarFrame";

QMargins title_bar_frame(QWindow* window) {
    const QMargins now = window->frameMargins();
    if (!window->flags().testFlag(Qt::FramelessWindowHint) && !now.isNull()) {
        window->setProperty(title_bar_frame_key, QVariant::fromValue(now));
        return now;
    }
    return window->property(title_bar_frame_key).value<QMargins>();
}

// The native window exists (the toolkit has created its platform window).
bool native_available(const QWindow* window) { return window->handle() != nullptr; }

QRect nearest_monitor(const QWindow* window) {
    QScreen* screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

// Moves the window's outer top-right corner to the anchor, as far as the monitor allows: the
// window with `frame` around it must not leave the monitor's right or bottom edge, and one
// larger than the monitor keeps to its left and top edges.
void place(QQuickWindow* native, const DeferredResize& resize, const QMargins& frame) {
    const int outer_width = native->width() + frame.left() + frame.right();
    const int outer_height = native->height() + frame.top() + frame.bottom();
    const QRect monitor = nearest_monitor(native);
    int x = resize.anchor_right - outer_width;
    int y = resize.anchor_top;
    if (!monitor.isEmpty()) {
        x = std::max(std::min(x, monitor.x() + monitor.width() - outer_width), monitor.x());
        y = std::max(std::min(y, monitor.y() + monitor.height() - outer_height), monitor.y());
    }
    if (native->framePosition() != QPoint(x, y)) native->setFramePosition(QPoint(x, y));
}

// When the title bar comes or goes, the window manager frames the window anew, and only then
// is the frame known (a start in the pinned mini player has never shown one) and the size
// sure (the manager may answer the new frame with the size it had before). Once the frame is
// there, the size and the place are made good for the frame the window really has.
constexpr std::chrono::milliseconds frame_wait_step{20};
constexpr int frame_wait_steps = 100;

void settle_when_framed(QQuickWindow* native, const DeferredResize& resize, int steps_left) {
    QTimer::singleShot(frame_wait_step, native, [native, resize, steps_left] {
        if (native->flags().testFlag(Qt::FramelessWindowHint) != resize.hide_title_bar) return;  // switched again
        const QMargins frame = resize.hide_title_bar ? QMargins() : title_bar_frame(native);
        if (resize.hide_title_bar != frame.isNull()) {
            if (steps_left > 0) settle_when_framed(native, resize, steps_left - 1);
            return;
        }
        if (native->size() != resize.size.toSize()) native->resize(resize.size.toSize());
        place(native, resize, frame);
    });
}

void apply_deferred_resize(const DeferredResize& resize) {
    std::optional<ui::PlayerWindow> window = resize.window.upgrade();
    if (!window) return;
    QQuickWindow* native = window->window();
    const bool reframed = native->flags().testFlag(Qt::FramelessWindowHint) != resize.hide_title_bar;
    if (reframed) native->setFlag(Qt::FramelessWindowHint, resize.hide_title_bar);
    native->resize(resize.size.toSize());
    if (!resize.anchored || !native_available(native)) return;

    place(native, resize, resize.frame);
    if (reframed || (!resize.hide_title_bar && resize.frame.isNull()))
        settle_when_framed(native, resize, frame_wait_steps);
}

}  // namespace

void apply_view_mode(const ui::PlayerWindowHandle& handle, engine::CommandSender& sender,
                     NormalWindowSize& normal_size, ViewFlags flags) {
    std::optional<ui::PlayerWindow> window = handle.upgrade();
    if (!window) return;
    QQuickWindow* native = window->window();
    const bool old_compact = window->compact();
    const bool old_hidden = old_compact && window->pinned();

    DeferredResize resize{handle};
    if (native_available(native)) {
        const QRect outer = native->frameGeometry();
        resize.anchored = true;
        resize.anchor_right = outer.x() + outer.width();
        resize.anchor_top = outer.y();
    }
    if (flags.compact && !old_compact) {
        const QSize inner = native->size();  // logical pixels
        normal_size = NormalWindowSize{float(inner.width()), float(inner.height())};
    }
    resize.hide_title_bar = flags.compact && flags.pinned;
    const QMargins framed = title_bar_frame(native);
    resize.frame = resize.hide_title_bar ? QMargins() : framed;

    window->set_dark_mode(flags.dark_mode);
    window->set_compact(flags.compact);
    window->set_pinned(flags.pinned);
    window->set_auto_float(flags.auto_float);
    if (flags.compact) window->set_settings_open(false);

    (void)sender.send(engine::cmd::SetViewFlags{flags.compact, flags.pinned, flags.auto_float, flags.dark_mode});

    if (flags.compact != old_compact || resize.hide_title_bar != old_hidden) {
        resize.size = flags.compact ? compact_window_size : QSizeF(normal_size.width, normal_size.height);
        QTimer::singleShot(0, native, [resize] { apply_deferred_resize(resize); });
    }
}

void start_window_drag(const ui::PlayerWindowHandle& handle) {
    if (std::optional<ui::PlayerWindow> window = handle.upgrade()) (void)window->window()->startSystemMove();
}

void check_auto_float(const ui::PlayerWindowHandle& handle, const Pickers& pickers) {
    std::optional<ui::PlayerWindow> window = handle.upgrade();
    if (!window) return;
    const QQuickWindow* native = window->window();
    if (!native_available(native) || native->isActive() || native->windowStates().testFlag(Qt::WindowMinimized)) return;
    if (!window->auto_float_armed() || !window->auto_float()) return;
    if (window->compact() && window->pinned()) return;
    if (pickers.picker_open()) return;
    window->request_view_mode(window->dark_mode(), true, true, true);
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
