#pragma once
// The window integration: once the window is shown, one task connects the player to the
// desktop's media controls and installs the window event hook. Afterwards every applied
// snapshot refreshes the controls (metadata on a change of track or cover, the play state at
// most once a second and at once on every start, pause, stop, seek or end), and the controls'
// buttons and position requests become engine commands.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "engine/records.h"
#include "platform/media_controls.h"
#include "platform/pickers.h"
#include "ui/player_window.h"

namespace vesnel::platform {

inline constexpr std::chrono::seconds media_refresh_interval{1};
inline constexpr double media_seek_step = 5.0;  // seconds, the controls' fast-forward and rewind

// The part of a snapshot the media controls show, borrowed for one call.
struct MediaUpdate {
    const std::optional<engine::QueueEntry>& current_entry;
    const std::optional<std::string>& cover_url;
    double position = 0.0;
    bool playing = false;
    bool ended = false;
    bool play_state_changed = false;
    float volume = 0.0f;
};

// What the controls were last told, and the controls themselves. UI thread only: the
// integration task and the snapshot applier are its only users.
class MediaControlsState {
public:
    using Clock = std::chrono::steady_clock;

    // Stores the controls, which have shown nothing yet, and brings them up to the last update
    // seen before (a snapshot applied before the controls existed is not lost). Without
    // controls (they could not be made) every later refresh does nothing.
    void install(std::unique_ptr<MediaControls> controls, Clock::time_point now);
    bool has_controls() const { return controls_ != nullptr; }
    // Sends what is due of one snapshot; without controls it only remembers the update.
    void refresh(const MediaUpdate& update, Clock::time_point now);

private:
    struct Remembered {
        std::optional<engine::QueueEntry> current_entry;
        std::optional<std::string> cover_url;
        double position = 0.0;
        bool playing = false;
        bool ended = false;
        float volume = 0.0f;
    };

    std::unique_ptr<MediaControls> controls_;
    bool has_current_ = false;
    std::uint64_t current_id_ = 0;
    double duration_ = 0.0;
    std::optional<std::string> cover_url_;
    Clock::time_point next_refresh_at_{};
    std::optional<Remembered> before_controls_;
    bool installed_ = false;
};

// The platform layer's state for one windowed run: the media controls with what they were
// last told, and the pickers. The run owns it, made before the window and dropped after it;
// the snapshot applier, the add callbacks and the window event hook are handed it. UI thread
// only.
class WindowIntegration : public QObject {
public:
    WindowIntegration() = default;

    // Starts the window-integration task on the UI event loop; it keeps the window's weak
    // handle and `sender`, runs once and is not retried. It makes the media controls and
    // installs the window event hook. Its failures reach the user as SetStatus warnings, and
    // the player works on without what failed.
    void start(const ui::PlayerWindowHandle& window, engine::CommandSender sender);

    // Called for every applied snapshot, before the window's properties change.
    void refresh_media_controls(const MediaUpdate& update);

    Pickers& pickers() { return pickers_; }

private:
    void poll(const ui::PlayerWindowHandle& window, engine::CommandSender& sender);

    MediaControlsState media_;
    Pickers pickers_;
};

// One event of the controls as engine commands (or a raise or quit posted to the UI event
// loop). Safe on any thread: it only sends and posts. A failed send is dropped.
void handle_system_media_event(const SystemMediaEvent& event, engine::CommandSender& sender,
                               const ui::PlayerWindowHandle& window);

}  // namespace vesnel::platform
