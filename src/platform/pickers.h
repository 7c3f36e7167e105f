#pragma once
// The file and folder pickers that add music. UI thread only.
//
// Still to come here: at most one picker at a time ("Add music" for several files with the
// "Audio" filter of the supported extensions, or "Add a music folder"), opened without
// blocking the window; the chosen paths go to a scan worker with play-first off, a cancel adds
// nothing. Today a request does nothing.

#include "engine/records.h"
#include "ui/player_window.h"

namespace vesnel::platform {

// Opens the file picker (folder false) or the folder picker (folder true) for `window`; the
// request owns `sender` and hands it to the scan of the chosen paths.
void request_add_dialog(const ui::PlayerWindow& window, bool folder, engine::CommandSender sender);

}  // namespace vesnel::platform
