#pragma once
// The session file session.toml: the program's only persistent state. Read once at start
// (UI thread, before any other thread), written by the engine thread through a temporary
// file that replaces the old one whole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/progress.h"
#include "common/result.h"
#include "engine/records.h"
#include "engine/shell_services.h"

namespace vesnel::session {

// The persisted record, the same one the engine hands to a save: members in the order the keys
// are written, with their defaults.
using Session = engine::SessionRecord;

// Which file stood at a path: enough to tell later whether the very same file still stands there.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file at `path`, following links; the link itself when it cannot be followed (a loop).
// None when nothing stands there.
std::optional<FileIdentity> identify_file(const std::filesystem::path& path);

// A session file that exists but could not be read or restored.
struct UnreadableFile {
    std::optional<FileIdentity> identity;  // none when even its metadata could not be read
};

class QueueText;

struct LoadedSession {
    Session session;
    // Read with QueuePaths::Later from a queue line as the writer writes it: its paths, still
    // the file's text (session.queue is then empty). Null otherwise.
    std::shared_ptr<QueueText> queue_text;
    std::string notice;                       // the start-up notice; empty when there is nothing to report
    std::optional<UnreadableFile> unreadable;  // set when the file exists but was not used
};

// Reads the session file. Never fails and never blocks: a missing file gives the defaults and
// no notice; anything but a regular file of at most kMaxSessionBytes, and a file that does not
// parse, gives the defaults and a notice. Later leaves the paths of a well-formed queue line
// in queue_text, to be read on the thread that takes them; the rest is read and checked all the same.
enum class QueuePaths { Now, Later };
LoadedSession load_session(const std::filesystem::path& session_path, QueuePaths paths = QueuePaths::Now);

inline constexpr std::int64_t kMaxSessionBytes = 64 * 1024 * 1024;

// The exact text of the file for `record`; fails only for a path that is not valid UTF-8.
Result<std::string> session_text(const engine::SessionRecord& record);

// Saves the session. Engine thread only; one writer per run.
class SessionWriter {
public:
    // `unreadable`: the file found at start could not be used. The first save that replaces
    // that very file moves it aside to the first free name of session-unreadable.toml,
    // session-unreadable-2.toml, ... instead of losing it; a file that has been replaced since
    // (another instance saved) is not the user's and is simply replaced.
    // `progress`, when given, is raised by every step of a save (each write, the flushes, the
    // rename): the engine's end is waited for while a slow disk takes them.
    explicit SessionWriter(std::optional<UnreadableFile> unreadable, std::shared_ptr<ProgressCount> progress = nullptr);

    // Writes session.PID.tmp, syncs it, renames it over the session file and syncs the folder.
    // A session file that is a link to a regular file (or to nothing yet) is saved through
    // the link: the temporary file goes beside the target, which is replaced. The error is the
    // status text to show (naming the link's target when that is what cannot be written); the
    // old file is then untouched, no temporary file is left, and the next save simply tries
    // again. The first save removes the temporary files that killed saves of processes now
    // gone left beside the target. Paths that are not valid UTF-8 are left out of the file
    // (and `current` with its entry); the notice of the first save that leaves out a new
    // number of them says how many.
    // The queue's text is made again only when `record.queue_revision` is 0 or not that of the
    // last text made; otherwise `record.queue` is not looked at. A long one is written past the
    // page cache where the file system allows it (the same bytes either way).
    Result<engine::SessionSaved> save(const engine::SessionRecord& record,
                                      const std::filesystem::path& session_path);

    // Whether a save of `revision` would use the queue text at hand (never for 0).
    bool keeps_queue_text(std::uint64_t revision) const { return revision != 0 && revision == queue_revision_; }

private:
    struct FreeText {
        void operator()(char* text) const { std::free(text); }
    };

    std::optional<UnreadableFile> unreadable_;
    std::shared_ptr<ProgressCount> progress_;
    bool stale_removed_ = false;  // the first save looked for stale temporary files
    std::size_t reported_unwritable_ = 0;  // left out by the last successful save
    std::uint64_t queue_revision_ = 0;  // of queue_text_; 0: none
    // The "queue = [...]" line of the last queue written, in whole pages for a write past the
    // page cache.
    std::unique_ptr<char, FreeText> queue_text_;
    std::size_t queue_text_size_ = 0;
    std::size_t queue_text_capacity_ = 0;
    std::vector<std::size_t> left_out_;  // places in that queue of the names it leaves out
};

}  // namespace vesnel::session
