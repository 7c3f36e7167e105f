/*
 * Connects the player to the desktop's media controls and turns their events into engine commands.
 * start queues poll on the event loop; poll makes the controls with a handler that routes each
 * event through handle_system_media_event, hands them (or nothing, on failure) to
 * MediaControlsState::install, then installs the window event hook. Each snapshot then reaches
 * MediaControlsState::refresh, which sends metadata only when the track, its length or the cover
 * changes, and the play state once per media_refresh_interval or at once on a change. An update
 * seen before install is kept and replayed by it.
 */
#include "platform/window_integration.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <type_traits>

#include "platform/view_mode.h"
#include "platform/window_event_hook.h"

namespace vesnel::platform {
namespace {

// Clamps rather than overflows: zero, negatives and not-a-number give 0, and anything at or past
// the largest int64 nanosecond count in seconds gives nanoseconds::max(). For example, 2.5 s
// becomes 2,500,000,000 ns.
std::chrono::nanoseconds timeline_position(double seconds) {
    if (!(seconds > 0.0)) return std::chrono::nanoseconds{0};  // also not-a-number
    constexpr double limit = double(std::numeric_limits<std::int64_t>::max()) / 1e9;
    if (seconds >= limit) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds{std::int64_t(seconds * 1e9)};
}

// Whole seconds and the remainder are converted apart so the nanoseconds keep their precision:
// 1,500,000,000 ns gives 1 + 0.5 = 1.5.
double seconds_of(std::chrono::nanoseconds d) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    return double(whole.count()) + double((d - whole).count()) / 1e9;
}

// Runs `work` on the UI thread's event loop, when there is one.
template <class Work>
void post_to_ui(Work work) {
    // The queued call runs on the application's thread even when posted from another; with no
    // application object the work is dropped.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    }
}

}  // namespace

// New controls have shown nothing, so what they were told is reset and next_refresh_at_ set to
// now, making the first refresh send the play state. installed_ is set even for null controls, so
// refresh stops remembering updates from then on.
void MediaControlsState::install(std::unique_ptr<MediaControls> controls, Clock::time_point now) {
    controls_ = std::move(controls);
    installed_ = true;
    has_current_ = false;
    current_id_ = 0;
    cover_url_.reset();
    next_refresh_at_ = now;
    // Taken out either way, so the remembered update is replayed at most once; the replay marks
    // the play state changed so it goes out at once.
    std::optional<Remembered> seen = std::exchange(before_controls_, std::nullopt);
    if (controls_ && seen) {
        refresh({seen->current_entry, seen->cover_url, seen->position, seen->playing, seen->ended, true, seen->volume},
                now);
    }
}

void MediaControlsState::refresh(const MediaUpdate& update, Clock::time_point now) {
    if (!controls_) {
        // Before any install only the latest update is kept, each one overwriting the last; after
        // an install without controls updates are dropped.
        if (installed_) return;
        before_controls_ = Remembered{update.current_entry, update.cover_url, update.position,
                                      update.playing, update.ended, update.volume};
        return;
    }
    const std::optional<engine::QueueEntry>& entry = update.current_entry;
    // The length too: opening the track may correct the one its tags gave.
    const bool due = entry.has_value() != has_current_ || (entry && entry->id != current_id_) ||
                     (entry && entry->duration != duration_) || update.cover_url != cover_url_;
    // Due when a track appears or goes, or its id, length or cover differs; next_refresh_at_ is
    // reset so the play state follows the new metadata in the same call.
    if (due) {
        if (entry) {
            // A negative length is sent as 0.
            controls_->set_metadata(MediaMetadata{entry->id, entry->title, entry->artist, entry->album,
                                                  update.cover_url, std::max(entry->duration, 0.0)});
        } else {
            controls_->set_metadata(std::nullopt);
        }
        has_current_ = entry.has_value();
        current_id_ = entry ? entry->id : 0;
        duration_ = entry ? entry->duration : 0.0;
        cover_url_ = update.cover_url;
        next_refresh_at_ = now;
    }
    // Between full sends a playing track only gets its position, and a paused or stopped one gets
    // nothing but the volume below.
    if (now >= next_refresh_at_ || update.play_state_changed) {
        PlayState state;
        if (update.playing) {
            state.status = PlaybackStatus::Playing;
        } else if (!update.ended) {
            state.status = PlaybackStatus::Paused;
        } else {
            state.status = PlaybackStatus::Stopped;
        }
        state.position = state.status == PlaybackStatus::Stopped ? std::chrono::nanoseconds{0}
                                                                 : timeline_position(update.position);
        state.changed = update.play_state_changed;
        controls_->set_play_state(state);
        // For example, a send at 10.0 s makes the next full one due at 11.0 s; a playing update at
        // 10.4 s only calls set_position.
        next_refresh_at_ = now + media_refresh_interval;
    } else if (update.playing) {
        controls_->set_position(timeline_position(update.position));
    }
    // The volume goes out on every refresh, whatever else was due.
    controls_->set_volume(update.volume);
}

// The task runs with this as its context, so it is dropped if the integration is destroyed first;
// the lambda is mutable so poll can take its copy of sender by reference.
void WindowIntegration::start(const ui::PlayerWindowHandle& handle, engine::CommandSender sender) {
    // A task on the event loop, so it runs once the loop (and the shown window) is up.
    QTimer::singleShot(0, this, [this, handle, sender]() mutable { poll(handle, sender); });
}

void WindowIntegration::poll(const ui::PlayerWindowHandle& handle, engine::CommandSender& sender) {
    std::optional<ui::PlayerWindow> window = handle.upgrade();
    if (!window) return;
    // Showing the window creates its native window; without one there is nothing to hook.
    if (window->window()->handle() == nullptr) {
        // Installing nothing still sets installed_, so a remembered update is discarded and later
        // refreshes do nothing.
        media_.install(nullptr, MediaControlsState::Clock::now());
        (void)sender.send(engine::cmd::SetStatus{"Window integration unavailable: the window has no native window"});
        return;
    }
    // The handler holds its own copies of the sender and the weak handle, so it can outlive this
    // call.
    MediaEventHandler handler = [sender, handle](const SystemMediaEvent& event) mutable {
        handle_system_media_event(event, sender, handle);
    };
    Result<std::unique_ptr<MediaControls>> controls = create_media_controls(*window, std::move(handler));
    if (controls) {
        media_.install(std::move(controls).value(), MediaControlsState::Clock::now());
    } else {
        media_.install(nullptr, MediaControlsState::Clock::now());
        (void)sender.send(engine::cmd::SetStatus{"Media controls unavailable: " + controls.error()});
    }
    // The hook is installed whether or not the controls could be made.
    install_window_event_hook(*window, sender, pickers_);
}

void WindowIntegration::refresh_media_controls(const MediaUpdate& update) {
    media_.refresh(update, MediaControlsState::Clock::now());
}

void handle_system_media_event(const SystemMediaEvent& event, engine::CommandSender& sender,
                               const ui::PlayerWindowHandle& handle) {
    namespace ev = media_event;
    namespace cmd = engine::cmd;
    // Raise and Quit are posted to the UI event loop rather than run here, since they touch the
    // window and the application; OpenUri sends nothing.
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::Play>) {
                (void)sender.send(cmd::Play{});
            } else if constexpr (std::is_same_v<E, ev::Pause>) {
                (void)sender.send(cmd::Pause{});
            } else if constexpr (std::is_same_v<E, ev::Toggle>) {
                (void)sender.send(cmd::TogglePlayPause{});
            } else if constexpr (std::is_same_v<E, ev::Next>) {
                (void)sender.send(cmd::Next{});
            } else if constexpr (std::is_same_v<E, ev::Previous>) {
                (void)sender.send(cmd::Previous{});
            } else if constexpr (std::is_same_v<E, ev::Stop>) {
                (void)sender.send(cmd::Stop{});
            } else if constexpr (std::is_same_v<E, ev::Seek>) {
                (void)sender.send(cmd::SeekBy{e.forward ? media_seek_step : -media_seek_step});
            } else if constexpr (std::is_same_v<E, ev::SeekBy>) {
                // For example, 2,500,000,000 ns backward sends SeekBy{-2.5}.
                const double seconds = seconds_of(e.duration);
                (void)sender.send(cmd::SeekBy{e.forward ? seconds : -seconds});
            } else if constexpr (std::is_same_v<E, ev::SetPosition>) {
                (void)sender.send(cmd::Seek{seconds_of(e.duration)});
            } else if constexpr (std::is_same_v<E, ev::SetVolume>) {
                (void)sender.send(cmd::SetVolume{float(e.volume)});
            } else if constexpr (std::is_same_v<E, ev::OpenUri>) {
                // Opening a location is not something the player does.
            } else if constexpr (std::is_same_v<E, ev::Raise>) {
                // The weak handle is captured by value; raise_window does nothing if the window
                // has gone by the time the task runs.
                post_to_ui([handle] { raise_window(handle); });
            } else if constexpr (std::is_same_v<E, ev::Quit>) {
                // Ends the run as a closed window does: main then stops the engine, which saves.
                post_to_ui([] { QCoreApplication::quit(); });
            }
        },
        event);
}

}  // namespace vesnel::platform
