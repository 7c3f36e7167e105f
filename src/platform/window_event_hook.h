#pragma once
// The window event hook: sees every event of the main window before the toolkit and may
// consume it. UI thread only.
//
// Still to come here: the keyboard shortcuts (Space, M, S, R, X, F1, F2, the arrows, Enter,
// Delete, Ctrl+O, Escape and the volume keys), dropped files gathered into one scan job, the
// window's size reported to the engine as WindowSize, and the focus-loss check of the mini
// player. Today installing it does nothing.

#include "engine/records.h"
#include "ui/player_window.h"

namespace vesnel::platform {

// Installs the hook on the window, replacing any installed before; it keeps `sender` and the
// window's weak handle for as long as the window lives.
void install_window_event_hook(const ui::PlayerWindow& window, engine::CommandSender sender);

}  // namespace vesnel::platform
