// The tag reading of an add alone, for bench/queue-figures: the scan worker's walk and reads over
// the given folders, with nothing behind the command channel but a count of what arrives.
//   vesnel_bench_scan FOLDER...   prints "entries=N seconds=S walk_seconds=W readers=R", W being
//   the folder walk alone (a run of its own before the scan) and R the reader threads a list gets.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <variant>
#include <vector>

#include "engine/records.h"
#include "library/scan_worker.h"

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> paths(argv + 1, argv + argc);
    const auto walk_start = std::chrono::steady_clock::now();
    std::uint32_t skipped = 0;
    std::size_t walked = 0;
    for (const auto& path : paths) {
        vesnel::library::AudioFileWalk walk(path, skipped);
        while (walk.next_audio_file()) ++walked;
    }
    const double walk_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - walk_start).count();
    auto [sender, receiver] = vesnel::engine::make_channel<vesnel::engine::EngineCommand>();
    const auto start = std::chrono::steady_clock::now();
    vesnel::library::run_scan_worker(vesnel::library::ScanJob{std::move(paths), false, std::move(sender)});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t entries = 0;
    vesnel::engine::EngineCommand command;
    while (receiver.try_recv(command) == vesnel::engine::RecvStatus::Value) {
        if (const auto* add = std::get_if<vesnel::engine::cmd::AddTracks>(&command)) entries += add->entries.size();
    }
    std::printf("entries=%zu seconds=%.2f walk_seconds=%.3f readers=%zu\n", entries, seconds, walk_seconds,
                vesnel::library::scan_readers());
    return 0;
}
