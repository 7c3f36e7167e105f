#pragma once
// The window event hook: sees every event of the main window before the toolkit and may
// consume it. It carries out the keyboard shortcuts (listed in ui/shortcuts.h), gathers dropped
// files into one scan job, reports the window's size to the engine, and starts the focus-loss
// check of the mini player. UI thread only.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine/records.h"
#include "platform/pickers.h"
#include "ui/player_window.h"
#include "ui/shortcuts.h"

class QEvent;
class QKeyEvent;
class QDropEvent;

namespace vesnel::platform {

inline constexpr float volume_key_step = 0.05f;
inline constexpr double seek_key_step = 5.0;
inline constexpr std::chrono::milliseconds seek_repeat_gap{150};
inline constexpr std::chrono::milliseconds drop_flush_delay{80};
inline constexpr std::chrono::milliseconds float_check_delay{250};

// The hook object, a child of the window it watches (so it goes with the window).
class WindowEventHook : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `pickers` are the run's, which outlive the window. `now` stands in for the steady clock
    // where a test needs to control the seek gap.
    WindowEventHook(const ui::PlayerWindow& window, engine::CommandSender sender, Pickers& pickers,
                    Clock now = std::chrono::steady_clock::now);

    // True when the event is consumed: the toolkit then never sees it.
    bool handle_window_event(QEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handle_key_press(const QKeyEvent& key, bool repeat);
    // Carries out a listed shortcut's action; whether the key is consumed.
    bool act(ui::PlayerWindow& window, ui::KeyAction action, bool repeat);
    bool seek(double by, bool repeat);
    bool act_on_queue(ui::PlayerWindow& window, ui::KeyAction action);
    // Sends, dropping a send that fails (the engine gone); always true, the key consumed.
    bool send(engine::EngineCommand command);
    bool handle_drop_event(QEvent& event);
    void flush_dropped_files();

    // ---- UI thread only ----
    engine::CommandSender sender_;
    Pickers& pickers_;
    Clock now_;
    std::chrono::steady_clock::time_point last_seek_at_;
    std::vector<std::filesystem::path> dropped_;  // in drop order, since the last flush
    ui::PlayerWindowHandle window_;
    QTimer drop_flush_timer_;
    QTimer float_check_timer_;
    Qt::KeyboardModifiers modifiers_;  // as the last key event reported them
    // The X server repeats a held key as a release and a press at the same time; when Qt reads
    // the pair apart under load it delivers them as a new press, which this catches.
    quint32 released_code_ = 0;
    quint64 released_at_ = 0;
    QSize reported_size_;  // the size last sent, or the size at installation
};

// Installs the hook on the window, replacing any installed before; it keeps `sender`, the
// window's weak handle and `pickers` for as long as the window lives.
void install_window_event_hook(const ui::PlayerWindow& window, engine::CommandSender sender, Pickers& pickers);

}  // namespace vesnel::platform
