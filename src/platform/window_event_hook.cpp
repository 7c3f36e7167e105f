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

// Whether the press is of `key`. A key with a code is known by its place alone: a code of no
// key listed is another key (the keypad's Delete, the key that types "s" on Dvorak), never what
// its character suggests.
bool is_key(const QKeyEvent& event, ui::PhysicalKey key) {
    if (event.nativeScanCode() != 0) return event.nativeScanCode() == key.x11_code;
    return key.x11_code != 0 && event.key() == key.qt_key;
}

struct KeyMatch {
    ui::KeyAction action;
    ui::Repeats repeats;
};

// The listed shortcut that a press with `modifiers` held is, if any.
std::optional<KeyMatch> shortcut_of(const QKeyEvent& event, Qt::KeyboardModifiers modifiers) {
    for (const ui::Shortcut& shortcut : ui::shortcuts()) {
        if ((modifiers & shortcut.required) != shortcut.required || (modifiers & shortcut.refused)) continue;
        for (const ui::KeyBinding& binding : shortcut.keys)
            if (is_key(event, binding.key)) return KeyMatch{binding.action, shortcut.repeats};
    }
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

    if (const int direction = volume_direction(event); direction != 0 && !(modifiers_ & ui::command_keys)) {
        send(engine::cmd::ChangeVolume{float(direction) * volume_key_step});
        return true;
    }
    const std::optional<KeyMatch> match = shortcut_of(event, modifiers_);
    if (!match || (repeat && match->repeats == ui::Repeats::PassOn)) return false;
    return act(*window, match->action, repeat);
}

bool WindowEventHook::act(ui::PlayerWindow& window, ui::KeyAction action, bool repeat) {
    using enum ui::KeyAction;
    switch (action) {
    case PlayPause: return send(engine::cmd::TogglePlayPause{});
    case Previous: return send(engine::cmd::Previous{});
    case Next: return send(engine::cmd::Next{});
    case Mute: return send(engine::cmd::ToggleMute{});
    case Stop: return send(engine::cmd::Stop{});
    case Shuffle: return send(engine::cmd::ToggleShuffle{});
    case CycleRepeat: return send(engine::cmd::CycleRepeat{});
    case SeekBack: return seek(-seek_key_step, repeat);
    case SeekForward: return seek(seek_key_step, repeat);
    case AddFiles:
    case AddFolder: pickers_.request_add_dialog(window, action == AddFolder, sender_); return true;
    case CloseSettings: window.set_settings_open(false); return true;
    case SelectUp:
    case SelectDown:
    case PlaySelected:
    case RemoveSelected:
    case ClearQueue:
    case MoveUp:
    case MoveDown: return act_on_queue(window, action);
    }
    return false;
}

bool WindowEventHook::seek(double by, bool repeat) {
    const auto now = now_();
    if (repeat && now - last_seek_at_ < seek_repeat_gap) return true;
    send(engine::cmd::SeekBy{by});
    last_seek_at_ = now;
    return true;
}

bool WindowEventHook::act_on_queue(ui::PlayerWindow& window, ui::KeyAction action) {
    // The queue list shows only in the full player: elsewhere its keys do nothing, and are
    // consumed all the same.
    if (window.settings_open() || window.compact()) return true;
    const int selected = window.selected_index();
    const int rows = window.queue_rows();
    using enum ui::KeyAction;
    switch (action) {
    case PlaySelected:
        if (selected < 0) return false;
        return send(engine::cmd::PlayAt{std::size_t(selected)});
    case RemoveSelected:
        if (selected < 0) return false;
        window.selection().clear();
        return send(engine::cmd::RemoveAt{std::size_t(selected)});
    case ClearQueue: window.selection().clear(); return send(engine::cmd::ClearQueue{});
    case MoveUp:
    case MoveDown:
        // Without a selection there is nothing to move: the selection moves, as without Alt.
        if (selected >= 0) {
            const int target = window.selection().move(action == MoveUp ? -1 : 1, rows);
            return send(engine::cmd::MoveEntry{std::size_t(selected), std::size_t(target)});
        }
        [[fallthrough]];
    case SelectUp:
    case SelectDown:
        window.selection().step(action == SelectUp || action == MoveUp ? -1 : 1, rows);
        return true;
    default: return false;
    }
}

bool WindowEventHook::send(engine::EngineCommand command) {
    (void)sender_.send(std::move(command));
    return true;
}

void install_window_event_hook(const ui::PlayerWindow& window, engine::CommandSender sender, Pickers& pickers) {
    QQuickWindow* native = window.window();
    // One hook per window: a later install replaces the earlier one.
    for (auto* old : native->findChildren<WindowEventHook*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
    native->installEventFilter(new WindowEventHook(window, std::move(sender), pickers));
}

}  // namespace vesnel::platform
