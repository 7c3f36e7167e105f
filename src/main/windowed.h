#pragma once
// The windowed run: the window with the saved look, the engine beside it, the callbacks, the
// command-line files, the snapshot and quit timers, and the UI event loop until the window
// closes or a timer ends the run. Runs on the process's main thread, which becomes the UI thread.

#include <filesystem>

#include "common/result.h"
#include "main/command_line.h"
#include "session/session.h"

namespace vesnel::shell {

// Runs until the event loop ends, then stops the engine (which saves the session). Fails with
// the toolkit's text when the display, the renderer or the window cannot be had.
Result<void> run_gui(const CommandLine& command_line, session::LoadedSession& loaded,
                     const std::filesystem::path& session_path);

}  // namespace vesnel::shell
