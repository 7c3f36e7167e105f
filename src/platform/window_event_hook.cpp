#include "platform/window_event_hook.h"

#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QUrl>
#include <algorithm>
#include <optional>

#include "library/scan_worker.h"
#include "platform/pickers.h"
#include "platform/view_mode.h"
#include "ui/row_selection.h"

namespace vesnel::platform {
namespace {

// The keys the hook knows, by their place on a US keyboard.
enum class PhysicalKey { Escape, R, O, Enter, S, X, M, Space, F1, F2, Up, Left, Right, Down, Delete };

// X11 key codes (evdev + 8) of those places.
constexpr struct {
    quint32 code;
    PhysicalKey key;
} x11_key_codes[] = {
    {9, PhysicalKey::Escape}, {27, PhysicalKey::R},     {32, PhysicalKey::O},    {36, PhysicalKey::Enter},
    {39, PhysicalKey::S},     {53, PhysicalKey::X},     {58, PhysicalKey::M},    {65, PhysicalKey::Space},
    {67, PhysicalKey::F1},    {68, PhysicalKey::F2},    {111, PhysicalKey::Up},  {113, PhysicalKey::Left},
    {114, PhysicalKey::Right}, {116, PhysicalKey::Down}, {119, PhysicalKey::Delete},
};

// The same keys by the toolkit's key value, for events that carry no key code at all. The
// keypad's Enter (Qt::Key_Enter) is not Enter.
constexpr struct {
    int qt_key;
    PhysicalKey key;
} qt_keys[] = {
    {Qt::Key_Escape, PhysicalKey::Escape}, {Qt::Key_R, PhysicalKey::R},       {Qt::Key_O, PhysicalKey::O},
    {Qt::Key_Return, PhysicalKey::Enter},  {Qt::Key_S, PhysicalKey::S},       {Qt::Key_X, PhysicalKey::X},
    {Qt::Key_M, PhysicalKey::M},           {Qt::Key_Space, PhysicalKey::Space}, {Qt::Key_F1, PhysicalKey::F1},
    {Qt::Key_F2, PhysicalKey::F2},         {Qt::Key_Up, PhysicalKey::Up},     {Qt::Key_Left, PhysicalKey::Left},
    {Qt::Key_Right, PhysicalKey::Right},   {Qt::Key_Down, PhysicalKey::Down}, {Qt::Key_Delete, PhysicalKey::Delete},
};

// A key with a code is known by its place alone: a code outside the table is another key (the
// keypad's Delete, the key that types "s" on Dvorak), never what its character suggests.
std::optional<PhysicalKey> physical_key(const QKeyEvent& event) {
    if (event.nativeScanCode() != 0) {
        for (const auto& entry : x11_key_codes)
            if (entry.code == event.nativeScanCode()) return entry.key;
        return std::nullopt;
    }
    for (const auto& entry : qt_keys)
        if (entry.qt_key == event.key()) return entry.key;
    return std::nullopt;
}

// A key the hook can say anything about: it has a code or a key value.
bool identified(const QKeyEvent& event) {
    return event.nativeScanCode() != 0 || (event.key() != 0 && event.key() != Qt::Key_unknown);
}

// The volume keys, by the character they type: +1 up, -1 down, 0 none.
int volume_direction(const QKeyEvent& event) {
    const QString text = event.text();
    if (text.size() != 1 || text[0].unicode() >= 0x80) return 0;
    switch (text[0].toLatin1()) {
    case '+':
    case '=': return 1;
    case '-':
    case '_': return -1;
    default: return 0;
    }
}

// The local files of a drag or a drop, in order; other URLs are not ours to open.
std::vector<std::filesystem::path> local_files(const QMimeData* data) {
    std::vector<std::filesystem::path> paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
    return paths;
}

}  // namespace

WindowEventHook::WindowEventHook(const ui::PlayerWindow& window, engine::CommandSender sender, Pickers& pickers,
                                 Clock now)
    : QObject(window.window()),
      sender_(std::move(sender)),
      pickers_(pickers),
      now_(std::move(now)),
      last_seek_at_(now_()),
      window_(window.window()),
      reported_size_(window.window()->size()) {
    drop_flush_timer_.setSingleShot(true);
    drop_flush_timer_.setInterval(drop_flush_delay);
    connect(&drop_flush_timer_, &QTimer::timeout, this, [this] { flush_dropped_files(); });
    float_check_timer_.setSingleShot(true);
    float_check_timer_.setInterval(float_check_delay);
    connect(&float_check_timer_, &QTimer::timeout, this, [this] { check_auto_float(window_, pickers_); });
}

bool WindowEventHook::eventFilter(QObject* watched, QEvent* event) {
    if (watched != parent() || !event) return false;
    return handle_window_event(*event);
}

bool WindowEventHook::handle_window_event(QEvent& event) {
    switch (event.type()) {
    case QEvent::KeyPress: {
        const auto& key = static_cast<const QKeyEvent&>(event);
        modifiers_ = key.modifiers();
        const bool repeat = key.isAutoRepeat() || (key.timestamp() != 0 && key.timestamp() == released_at_ &&
                                                   key.nativeScanCode() == released_code_);
        return handle_key_press(key, repeat);
    }
    case QEvent::KeyRelease: {
        const auto& key = static_cast<const QKeyEvent&>(event);
        modifiers_ = key.modifiers();
        released_code_ = key.nativeScanCode();
        released_at_ = key.timestamp();
        return false;
    }
    case QEvent::Resize: {
        // Qt's sizes are already logical pixels. X repeats the size when the window is mapped;
        // only a change is a new size (the engine keeps the saved one until then).
        const QSize size = static_cast<const QResizeEvent&>(event).size();
        if (size == reported_size_) return false;
        reported_size_ = size;
        (void)sender_.send(engine::cmd::WindowSize{float(size.width()), float(size.height())});
        return false;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: return handle_drop_event(event);
    case QEvent::FocusIn: float_check_timer_.stop(); return false;
    case QEvent::FocusOut: float_check_timer_.start(); return false;
    default: return false;
    }
}

bool WindowEventHook::handle_drop_event(QEvent& event) {
    auto& drop = static_cast<QDropEvent&>(event);
    std::vector<std::filesystem::path> paths = local_files(drop.mimeData());
    if (paths.empty()) return false;
    // A copy, whatever the source proposes: a move would have the file manager delete the files.
    drop.setDropAction(Qt::CopyAction);
    drop.accept();
    if (event.type() == QEvent::Drop) {
        for (auto& path : paths) {
            dropped_.push_back(std::move(path));
            drop_flush_timer_.start();
        }
    }
    // Consumed: the scene would otherwise refuse the drag, and no drop would follow.
    return true;
}

void WindowEventHook::flush_dropped_files() {
    std::vector<std::filesystem::path> paths = std::exchange(dropped_, {});
    library::spawn_scan_worker(std::move(paths), false, sender_);
}

bool WindowEventHook::handle_key_press(const QKeyEvent& event, bool repeat) {
    std::optional<ui::PlayerWindow> window = window_.upgrade();
    // An open picker does not stop the keys: the portal's is another program's window, and Qt's
    // own dialog is modal to this one, so while it is up the keys are the dialog's.
    if (!window || !identified(event)) return false;

    const bool command_key = modifiers_ & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool control = modifiers_ & Qt::ControlModifier;
    const bool alt = modifiers_ & Qt::AltModifier;
    const bool shift = modifiers_ & Qt::ShiftModifier;
    auto send = [this](engine::EngineCommand command) { (void)sender_.send(std::move(command)); };

    if (const int direction = volume_direction(event); direction != 0 && !command_key) {
        send(engine::cmd::ChangeVolume{float(direction) * volume_key_step});
        return true;
    }

    const std::optional<PhysicalKey> key = physical_key(event);
    if (!key) return false;
    // Enter, Delete and the arrows act on the queue list, which only the full player shows.
    const bool queue_hidden = window->settings_open() || window->compact();
    const int selected = window->selected_index();
    const int rows = window->queue_rows();

    // Keys that do one thing once per press, and only without a command key.
    auto toggle = [&](engine::EngineCommand command) {
        if (command_key || repeat) return false;
        send(std::move(command));
        return true;
    };

    switch (*key) {
    case PhysicalKey::Space: return toggle(engine::cmd::TogglePlayPause{});
    case PhysicalKey::M: return toggle(engine::cmd::ToggleMute{});
    case PhysicalKey::S: return toggle(engine::cmd::ToggleShuffle{});
    case PhysicalKey::R: return toggle(engine::cmd::CycleRepeat{});
    case PhysicalKey::X:
        if (command_key) return false;
        send(engine::cmd::Stop{});
        return true;
    case PhysicalKey::F1: send(engine::cmd::Previous{}); return true;
    case PhysicalKey::F2: send(engine::cmd::Next{}); return true;
    case PhysicalKey::Left:
    case PhysicalKey::Right: {
        if (command_key) return false;
        const auto now = now_();
        if (repeat && now - last_seek_at_ < seek_repeat_gap) return true;
        send(engine::cmd::SeekBy{*key == PhysicalKey::Left ? -seek_key_step : seek_key_step});
        last_seek_at_ = now;
        return true;
    }
    case PhysicalKey::Enter:
        if (queue_hidden) return true;
        if (selected < 0) return false;
        send(engine::cmd::PlayAt{std::size_t(selected)});
        return true;
    case PhysicalKey::Delete:
        if (queue_hidden) return true;
        if (control) {
            window->selection().clear();
            send(engine::cmd::ClearQueue{});
            return true;
        }
        if (selected < 0) return false;
        window->selection().clear();
        send(engine::cmd::RemoveAt{std::size_t(selected)});
        return true;
    case PhysicalKey::Up:
    case PhysicalKey::Down: {
        if (queue_hidden) return true;
        const int step = *key == PhysicalKey::Up ? -1 : 1;
        if (alt && selected >= 0) {
            const int target = window->selection().move(step, rows);
            send(engine::cmd::MoveEntry{std::size_t(selected), std::size_t(target)});
            return true;
        }
        window->selection().step(step, rows);
        return true;
    }
    case PhysicalKey::O:
        if (!control) return false;
        pickers_.request_add_dialog(*window, shift, sender_);
        return true;
    case PhysicalKey::Escape: window->set_settings_open(false); return true;
    }
    return false;
}

void install_window_event_hook(const ui::PlayerWindow& window, engine::CommandSender sender, Pickers& pickers) {
    QQuickWindow* native = window.window();
    // One hook per window: a later install replaces the earlier one.
    for (auto* old : native->findChildren<WindowEventHook*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
    native->installEventFilter(new WindowEventHook(window, std::move(sender), pickers));
}

}  // namespace vesnel::platform
