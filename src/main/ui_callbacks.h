#pragma once
// The window's callbacks that turn a user action into one engine command (or, for the two add
// callbacks, into a picker request). Every send is fire-and-forget. UI thread only.

#include <string_view>

#include "engine/records.h"
#include "platform/pickers.h"
#include "ui/player_window.h"

namespace vesnel::shell {

// "toggle", "stop", "next", "previous", "mute", "shuffle", "repeat" (exactly, case-sensitive)
// send their command; any other key sends nothing.
void handle_action(engine::CommandSender& sender, std::string_view key);
// The values go unchanged: the engine clamps and checks them.
void on_set_volume(engine::CommandSender& sender, float value);
void on_seek_to(engine::CommandSender& sender, float fraction);
// Rows below 0 send nothing; a row beyond the queue is the engine's to ignore.
void on_play_row(engine::CommandSender& sender, int row);
void on_remove_row(engine::CommandSender& sender, int row);
void on_move_row(engine::CommandSender& sender, int from, int to);
void on_clear_queue(engine::CommandSender& sender);
// Opens the file picker (folder false) or the folder picker of `pickers` with a fresh sender of
// its own, unless the window is gone.
void on_add_music(const ui::PlayerWindowHandle& window, platform::Pickers& pickers, bool folder,
                  const engine::CommandSender& sender);

}  // namespace vesnel::shell
