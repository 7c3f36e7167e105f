#include "library/scan_worker.h"

#include <string>
#include <system_error>
#include <utility>

#include "common/thread.h"
#include "library/track_info.h"

namespace vesnel::library {
namespace fs = std::filesystem;

AudioFileWalk::AudioFileWalk(const fs::path& folder, std::uint32_t& skipped) : skipped_(skipped) {
    std::error_code ec;
    it_ = fs::recursive_directory_iterator(folder, ec);  // follows `folder` itself when a link
    if (ec) ++skipped_;
}

std::optional<fs::path> AudioFileWalk::next_audio_file() {
    const fs::recursive_directory_iterator end;
    while (it_ != end) {
        if (started_) {
            std::error_code ec;
            it_.increment(ec);
            // libstdc++ ends the whole walk on an increment error; the pre-check below keeps
            // an unlistable folder from getting this far, so this is a rare race.
            if (ec) {
                ++skipped_;
                return std::nullopt;
            }
            if (it_ == end) return std::nullopt;
        }
        started_ = true;

        std::error_code ec;
        const fs::file_status st = it_->symlink_status(ec);
        if (ec) {
            ++skipped_;
            continue;
        }
        if (fs::is_directory(st)) {
            // Entering a folder that cannot be listed would end the walk: count it, skip it.
            fs::directory_iterator probe(it_->path(), ec);
            if (ec) {
                ++skipped_;
                it_.disable_recursion_pending();
            }
            continue;
        }
        if (fs::is_regular_file(st) && is_supported_audio_file(it_->path())) return it_->path();
    }
    return std::nullopt;
}

void run_scan_worker(ScanJob job) {
    std::uint32_t skipped = 0;
    bool play_first = job.play_first;
    std::vector<engine::QueueEntry> batch;
    batch.reserve(scan_batch_size);

    auto take = [&](fs::path file) {
        if (!is_supported_audio_file(file)) {
            ++skipped;
            return;
        }
        Result<engine::QueueEntry> entry = read_track_info(std::move(file));
        if (!entry) {
            ++skipped;
            return;
        }
        batch.push_back(std::move(entry).value());
        if (batch.size() == scan_batch_size) {
            job.sender.send(engine::cmd::AddTracks{std::move(batch), play_first});
            batch = {};
            batch.reserve(scan_batch_size);
            play_first = false;
        }
    };

    job.sender.send(engine::cmd::ScanActivity{true});
    for (fs::path& path : job.paths) {
        std::error_code ec;
        if (fs::is_directory(fs::status(path, ec)) && !ec) {
            std::vector<fs::path> files;  // the whole folder before any file is read
            AudioFileWalk walk(path, skipped);
            while (auto file = walk.next_audio_file()) files.push_back(std::move(*file));
            for (fs::path& file : files) take(std::move(file));
        } else {
            take(std::move(path));
        }
    }
    job.sender.send(engine::cmd::AddTracks{std::move(batch), play_first});
    if (skipped > 0) {
        job.sender.send(engine::cmd::SetStatus{"Skipped " + std::to_string(skipped) +
                                               " unreadable or unsupported file(s)."});
    }
    job.sender.send(engine::cmd::ScanActivity{false});
}

void spawn_scan_worker(std::vector<fs::path> paths, bool play_first, engine::CommandSender sender) {
    start_detached_thread("rovu-scan", kThreadStack, "start worker thread",
                          [job = ScanJob{std::move(paths), play_first, std::move(sender)}]() mutable {
                              run_scan_worker(std::move(job));
                          });
}

}  // namespace vesnel::library
