#pragma once
// What the engine asks of the application shell, behind an interface so that the engine
// knows nothing of tags, pictures or the session file format. Main fills it in; tests use fakes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "engine/records.h"

namespace vesnel::engine {

// A save that wrote the session file, and what the user is to be told about it.
struct SessionSaved {
    std::string notice;  // "" when there is nothing to tell
};

class ShellServices {
public:
    virtual ~ShellServices() = default;

    // Engine thread (start-up). The entry of one file; the error is "{path}: {system text}".
    virtual Result<QueueEntry> read_track_info(const std::filesystem::path& path) = 0;

    // Engine thread. Asks the cover loader for the track's cover, which comes as one
    // CoverArtLoaded for `track_id` on `sender`, or not at all once a newer request has
    // superseded this one. Never blocks.
    virtual void start_cover_loader(CommandSender sender, std::filesystem::path path,
                                    std::uint64_t track_id) = 0;

    // Engine thread. Writes the session file through a temporary file; the error, and the
    // notice of a save that succeeded, are status texts to show. `record.queue` may be empty
    // when keeps_queue_text() said yes to its `queue_revision`.
    virtual Result<SessionSaved> save_session(const SessionRecord& record,
                                              const std::filesystem::path& session_path) = 0;

    // Engine thread. Whether the next save can do without the queue's paths: the text made for
    // `revision` is still at hand. No by default.
    virtual bool keeps_queue_text(std::uint64_t revision) const {
        (void)revision;
        return false;
    }

    // Engine thread; blocks while it writes. Writes the cover as now-playing.png beside the
    // session file and gives back its file URL; nothing without a cover or when writing fails.
    virtual std::optional<std::string> save_now_playing_art(const std::optional<CoverImage>& cover,
                                                            const std::filesystem::path& session_path) = 0;
};

}  // namespace vesnel::engine
