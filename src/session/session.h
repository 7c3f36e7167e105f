#pragma once
// The session file session.toml: the program's only persistent state. Read once at start
// (UI thread, before any other thread), written by the engine thread through a temporary
// file that replaces the old one whole.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/records.h"
#include "engine/shell_services.h"

namespace vesnel::session {

// The persisted record, the same one the engine hands to a save: members in the order the keys
// are written, with their defaults.
using Session = engine::SessionRecord;

struct LoadedSession {
    Session session;
    std::string notice;        // the start-up notice; empty when there is nothing to report
    bool unreadable = false;   // the file exists but could not be read or restored
};

// Reads the session file. Never fails: a missing file gives the defaults and no notice, an
// unreadable one the defaults and a notice.
LoadedSession load_session(const std::filesystem::path& session_path);

// The exact text of the file for `record`; fails only for a path that is not valid UTF-8.
Result<std::string> session_text(const engine::SessionRecord& record);

// Saves the session. Engine thread only; one writer per run.
class SessionWriter {
public:
    // `preserve_unreadable`: the file found at start could not be read, so the first save
    // that replaces it keeps it beside it as session-unreadable.toml instead of losing it.
    explicit SessionWriter(bool preserve_unreadable);

    // Writes session.PID.tmp beside `session_path`, syncs it, renames it over the session
    // file and syncs the folder. The error is the status text to show; the old file is then
    // untouched (or kept as session-unreadable.toml) and the next save simply tries again.
    Result<void> save(const engine::SessionRecord& record, const std::filesystem::path& session_path);

private:
    bool preserve_unreadable_;
};

}  // namespace vesnel::session
