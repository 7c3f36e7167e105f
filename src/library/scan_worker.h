#pragma once
// Adding music: a short-lived worker that expands files and folders into queue entries and
// sends them to the engine in batches.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/records.h"

namespace vesnel::library {

// One add request, owned by its worker.
struct ScanJob {
    std::vector<std::filesystem::path> paths;  // as the caller gave them
    bool play_first = false;                   // the engine plays the first entry added
    engine::CommandSender sender;
};

// Entries per AddTracks command.
inline constexpr std::size_t scan_batch_size = 64;

// The files of one folder walk, depth first: each folder's entries in the order a file manager
// shows them (name_order.h), a sub-folder's files at its name's place; regular supported files
// only; links below the folder are neither followed nor taken. An entry or folder that cannot
// be read (one that vanished, a folder that cannot be listed) counts one in `skipped`, and the
// walk goes on with the next.
class AudioFileWalk {
public:
    AudioFileWalk(const std::filesystem::path& folder, std::uint32_t& skipped);
    // The next supported file (the system's bytes of its path), or none at the end of the walk.
    std::optional<std::string> next_audio_file();

private:
    struct Entry {
        std::string name;
        bool folder = false;
    };
    // One folder on the way down: its entries in order, and how many have been handed on.
    struct Level {
        std::string folder;
        std::vector<Entry> entries;
        std::size_t next = 0;
    };
    // Lists `folder` into a new level, or counts it when it cannot be listed.
    void enter(const std::filesystem::path& folder, bool follow_link);

    std::vector<Level> levels_;
    std::uint32_t& skipped_;
};

// How many threads read one add request's tags at most, the worker's own among them: the
// machine's cores, at most 4.
std::size_t scan_readers();

// The worker body, run on the calling thread: ScanActivity true, AddTracks batches of 64 (the
// last always, play_first on the first only), the skipped summary, ScanActivity false. The
// tags of a list of files are read on up to scan_readers() threads (this one and helpers
// "rovu-scan-read", joined once the list is read); the entries go out in the list's order all
// the same.
void run_scan_worker(ScanJob job);

// Runs run_scan_worker on a detached worker thread "rovu-scan" (2 MiB stack) and returns at
// once. A thread that cannot be started stops the program with "start worker thread".
void spawn_scan_worker(std::vector<std::filesystem::path> paths, bool play_first,
                       engine::CommandSender sender);

}  // namespace vesnel::library
