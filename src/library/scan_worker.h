#pragma once
// Adding music: a short-lived worker that expands files and folders into queue entries and
// sends them to the engine in batches.

#include <cstdint>
#include <filesystem>
#include <optional>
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

// The files of one folder walk: pre-order, in directory order, regular supported files only;
// links below the folder are neither followed nor taken. Counts each walker error in `skipped`.
class AudioFileWalk {
public:
    AudioFileWalk(const std::filesystem::path& folder, std::uint32_t& skipped);
    // The next supported file, or none at the end of the walk.
    std::optional<std::filesystem::path> next_audio_file();

private:
    std::filesystem::recursive_directory_iterator it_;
    std::uint32_t& skipped_;
    bool started_ = false;
};

// The worker body, run on the calling thread: ScanActivity true, AddTracks batches of 64 (the
// last always, play_first on the first only), the skipped summary, ScanActivity false.
void run_scan_worker(ScanJob job);

// Runs run_scan_worker on a detached worker thread "rovu-scan" (2 MiB stack) and returns at
// once. A thread that cannot be started stops the program with "start worker thread".
void spawn_scan_worker(std::vector<std::filesystem::path> paths, bool play_first,
                       engine::CommandSender sender);

}  // namespace vesnel::library
