#include "platform/view_mode.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <qpa/qplatformscreen.h>
#include <qpa/qplatformwindow.h>
#include <string_view>


namespace vesnel::platform {
namespace {

// One view switch's resize, carried to the next event-loop turn so that it meets the size
// limits of the new view rather than the old one. Positions and edges are device pixels, as the
// window system has them, so that the corner is kept to the pixel at any scale.
struct DeferredResize {
    ui::PlayerWindowHandle window;
    QSizeF size;  // logical pixels
    bool anchored = false;
    int anchor_right = 0;  // outer right edge before the switch
    int anchor_top = 0;    // outer top edge before the switch
    bool hide_title_bar = false;
    bool reframed = false;  // the title bar comes or goes
};

// The window's frame with its title bar, device pixels: the current one, or, while it has none,
// the one seen last (the window manager reports a returning frame only after the move is due;
// a start in the pinned mini player has seen none).
constexpr const char* title_bar_frame_key = "vesnelTitleBarFrame";

QMargins title_bar_frame(QWindow* window) {
    const QMargins now = window->handle()->frameMargins();
    if (!window->flags().testFlag(Qt::FramelessWindowHint) && !now.isNull()) {
        window->setProperty(title_bar_frame_key, QVariant::fromValue(now));
        return now;
    }
    return window->property(title_bar_frame_key).value<QMargins>();
}

// The native window exists (the toolkit has created its platform window).
bool native_available(const QWindow* window) { return window->handle() != nullptr; }

// The monitor nearest to the window, device pixels.
QRect nearest_monitor(const QWindow* window) {
    QScreen* screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen && screen->handle() ? screen->handle()->geometry() : QRect();
}

// Gives the window the size of `resize` with its outer top-right corner at the anchor, as far
// as the monitor allows: the window with `frame` around it must not leave the monitor's right
// or bottom edge, and one larger than the monitor keeps to its left and top edges. The client
// area is placed, never the frame, so the window manager's frame (static gravity) cannot move
// it when it changes.
void place(QQuickWindow* native, const DeferredResize& resize, const QMargins& frame) {
    QPlatformWindow* platform = native->handle();
    const QSize size = (resize.size * native->devicePixelRatio()).toSize();
    const int outer_width = size.width() + frame.left() + frame.right();
    const int outer_height = size.height() + frame.top() + frame.bottom();
    const QRect monitor = nearest_monitor(native);
    int x = resize.anchor_right - outer_width;
    int y = resize.anchor_top;
    if (!monitor.isEmpty()) {
        x = std::max(std::min(x, monitor.x() + monitor.width() - outer_width), monitor.x());
        y = std::max(std::min(y, monitor.y() + monitor.height() - outer_height), monitor.y());
    }
    const QRect target(QPoint(x + frame.left(), y + frame.top()), size);
    if (platform->geometry() == target) return;
    // Qt sends no position for a window whose place the window manager chose until the program
    // has set one; setting the geometry it has costs nothing else.
    native->setGeometry(native->geometry());
    platform->setGeometry(target);
}

// When the title bar comes or goes, the window manager frames the window anew, and only then
// is the frame known (a start in the pinned mini player has never shown one) and the size sure
// (the manager may answer the new frame with the size it had before). Each new frame extents
// the window manager reports within a few seconds of the switch belong to it: the size and the
// place are made good for them. Later ones are the user's (a maximised window, a new theme).
constexpr std::chrono::seconds frame_follow_time{5};

class FrameFollower final : public QObject, public QAbstractNativeEventFilter {
public:
    FrameFollower(QQuickWindow* native, DeferredResize resize, xcb_atom_t frame_extents)
        : QObject(native), native_(native), resize_(std::move(resize)), window_id_(xcb_window_t(native->winId())),
          frame_extents_(frame_extents) {
        setObjectName(name);
        QCoreApplication::instance()->installNativeEventFilter(this);
        QTimer::singleShot(frame_follow_time, this, [this] { deleteLater(); });
    }
    ~FrameFollower() override {
        if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    }

    // Ends the following of the last switch on the window, if it still goes on.
    static void end_for(QQuickWindow* native) { delete native->findChild<QObject*>(name, Qt::FindDirectChildrenOnly); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
        // After Qt has seen the event too, so that it reads the new extents.
        if (notify->window == window_id_ && notify->atom == frame_extents_) {
            QTimer::singleShot(0, this, [this] { settle(); });
        }
        return false;
    }

private:
    static inline const QString name = QStringLiteral("vesnelFrameFollower");

    void settle() {
        if (native_->windowStates() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
        place(native_, resize_, resize_.hide_title_bar ? QMargins() : title_bar_frame(native_));
    }

    QQuickWindow* native_;
    DeferredResize resize_;
    xcb_window_t window_id_;
    xcb_atom_t frame_extents_;
};

void follow_the_frame(QQuickWindow* native, const DeferredResize& resize) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return;
    xcb_connection_t* connection = x11->connection();
    constexpr std::string_view name = "_NET_FRAME_EXTENTS";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.data()), nullptr);
    if (reply && reply->atom != XCB_ATOM_NONE) new FrameFollower(native, resize, reply->atom);
    std::free(reply);
}

void apply_deferred_resize(const DeferredResize& resize) {
    std::optional<ui::PlayerWindow> window = resize.window.upgrade();
    if (!window) return;
    QQuickWindow* native = window->window();
    FrameFollower::end_for(native);
    if (native->flags().testFlag(Qt::FramelessWindowHint) != resize.hide_title_bar) {
        native->setFlag(Qt::FramelessWindowHint, resize.hide_title_bar);
    }
    // Through the toolkit, which also makes the positions given from here on the client area's.
    native->resize(resize.size.toSize());
    if (!resize.anchored || !native_available(native)) return;
    const QMargins frame = resize.hide_title_bar ? QMargins() : title_bar_frame(native);
    place(native, resize, frame);
    if (resize.reframed || (!resize.hide_title_bar && frame.isNull())) follow_the_frame(native, resize);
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
        const QRect client = native->handle()->geometry();
        const QMargins frame = old_hidden ? QMargins() : native->handle()->frameMargins();
        resize.anchored = true;
        resize.anchor_right = client.x() + client.width() + frame.right();
        resize.anchor_top = client.y() - frame.top();
    }
    if (flags.compact && !old_compact) {
        const QSize inner = native->size();  // logical pixels
        normal_size = NormalWindowSize{float(inner.width()), float(inner.height())};
    }
    resize.hide_title_bar = flags.compact && flags.pinned;
    resize.reframed = resize.hide_title_bar != old_hidden;
    if (native_available(native)) (void)title_bar_frame(native);  // remembered while the window still has it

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
