#pragma once
// From the session read at start to the record the engine thread starts with.

#include <filesystem>

#include "engine/records.h"
#include "session/session.h"

namespace vesnel::session {

// The EngineConfig of a run: every value of the loaded session, its start-up notice and the
// session path. The saved queue is moved out of `loaded`, not copied: it can be long (paths
// still in the file's text are made when the engine starts). The caller
// adds the command channel and the publisher, and a headless run drops what it does not restore.
engine::EngineConfig engine_config(LoadedSession& loaded, const std::filesystem::path& session_path);

}  // namespace vesnel::session
