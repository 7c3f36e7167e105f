#pragma once
// The system's media transport controls (MPRIS on the session bus) and the window integration
// that connects them. UI thread only.
//
// Still to come here: the integration task also creates the media controls for the window
// ("Media controls unavailable: {}" when it cannot); every applied snapshot then sends the
// current track's metadata (on a change of track or cover) and the play state (at most once a
// second, and at once on every start, pause, stop, seek or end), and the controls' buttons and
// position requests become engine commands. Today the task only installs the window event hook
// and a refresh does nothing.

#include <optional>
#include <string>

#include "engine/records.h"
#include "ui/player_window.h"

namespace vesnel::platform {

// The part of a snapshot the media controls show, borrowed for one call.
struct MediaUpdate {
    const std::optional<engine::QueueEntry>& current_entry;
    const std::optional<std::string>& cover_url;
    double position = 0.0;
    bool playing = false;
    bool ended = false;
    bool play_state_changed = false;
};

// Starts the window-integration task on the UI event loop: once the native window exists it
// installs the window event hook. The task keeps the window's weak handle and `sender`.
void start_window_integration(const ui::PlayerWindowHandle& window, engine::CommandSender sender);

// Called for every applied snapshot, before the window's properties change.
void refresh_media_controls(const MediaUpdate& update);

}  // namespace vesnel::platform
