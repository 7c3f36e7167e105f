#pragma once
// The media-controls layer: the desktop's media transport controls (title, artist, album,
// cover, timeline, play state and transport buttons shown by the system) for one window.
// CMake builds one implementation beside this header: media_controls_mpris.cpp, MPRIS 2 on the
// D-Bus session bus.
//
// Contract of every call: UI thread only; none blocks on the desktop (a call that the desktop
// does not take is dropped, never waited for); errors of updates are swallowed, since a player
// without working controls plays on. The layer pushes; the player never asks it anything. A read
// of the position while playing is answered from the last position given, advanced by the time
// since it was given (up to the track's length): snapshots that change nothing on screen do not
// reach the controls.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/result.h"
#include "ui/player_window.h"

namespace vesnel::platform {

// ---- the events the controls deliver, in the layer's order ----
namespace media_event {
struct Play {};
struct Pause {};
struct Toggle {};
struct Next {};
struct Previous {};
struct Stop {};
struct Seek { bool forward = true; };  // one fixed step
struct SeekBy { bool forward = true; std::chrono::nanoseconds duration{0}; };
struct SetPosition { std::chrono::nanoseconds duration{0}; };  // within the current track
struct SetVolume { double volume = 0.0; };
struct OpenUri { std::string uri; };
struct Raise {};
struct Quit {};
}  // namespace media_event

using SystemMediaEvent =
    std::variant<media_event::Play, media_event::Pause, media_event::Toggle, media_event::Next,
                 media_event::Previous, media_event::Stop, media_event::Seek, media_event::SeekBy,
                 media_event::SetPosition, media_event::SetVolume, media_event::OpenUri, media_event::Raise,
                 media_event::Quit>;

// Called by the layer for every event, one at a time, on a thread of the layer's choosing
// (the UI thread for MPRIS, a system thread elsewhere): it may only send commands and post to
// the UI event loop.
using MediaEventHandler = std::function<void(const SystemMediaEvent&)>;

// What the controls show of the current track.
struct MediaMetadata {
    std::uint64_t track_id = 0;  // the queue entry's id
    std::string title;
    std::string artist;  // sent as it is, also empty
    std::string album;
    std::optional<std::string> cover_url;  // a file URL the desktop loads the thumbnail from
    double duration = 0.0;  // seconds; the timeline's end
};

enum class PlaybackStatus { Playing, Paused, Stopped };

struct PlayState {
    PlaybackStatus status = PlaybackStatus::Stopped;
    std::chrono::nanoseconds position{0};  // at least 0
    bool changed = false;  // a start, pause, stop, seek or end since the last state sent
};

class MediaControls {
public:
    virtual ~MediaControls() = default;
    // The current track's metadata, or none (nothing current).
    virtual void set_metadata(const std::optional<MediaMetadata>& metadata) = 0;
    // The play state with the timeline position; sent after any metadata of the same update.
    virtual void set_play_state(const PlayState& state) = 0;
    // The position of a snapshot between play states, while playing: what a read of the
    // timeline answers from then on, advanced by the time since. Announces nothing.
    virtual void set_position(std::chrono::nanoseconds position) = 0;
    // The player's volume, 0 to 1, for controls that show it.
    virtual void set_volume(double volume) = 0;
};

// Connects the player to the desktop's controls for `window`, enabled, showing no track and
// Stopped, delivering events to `handler` until the controls are dropped. Fails with the
// desktop's error text (for MPRIS: no session bus, or the bus refused the names).
Result<std::unique_ptr<MediaControls>> create_media_controls(const ui::PlayerWindow& window,
                                                             MediaEventHandler handler);

}  // namespace vesnel::platform
