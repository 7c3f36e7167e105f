#pragma once
// Reading a session from the bytes of its file, for load_session and its tests.

#include <string_view>

#include "session/session.h"

namespace vesnel::session {

// Scanned: the queue line in the writer's own form is read by hand and the TOML reader reads
// the rest (with the same results as the TOML reader over the whole text). TomlOnly: the TOML
// reader reads it all.
enum class QueueRead { Scanned, TomlOnly };

// What load_session gives for a file of `bytes`.
LoadedSession read_session_text(std::string_view bytes, const FileIdentity& identity, QueueRead how);

}  // namespace vesnel::session
