#include "library/scan_worker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/thread.h"
#include "library/name_order.h"
#include "library/track_info.h"

namespace vesnel::library {
namespace fs = std::filesystem;

namespace {

// is_supported_audio_file for a name the walk lists, without making a path of it for the common
// case of an ASCII extension.
bool is_audio_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    for (const char c : ext) {
        if (static_cast<unsigned char>(c) >= 0x80) return is_supported_audio_file(fs::path(name));
    }
    char lower[4];
    if (ext.empty() || ext.size() > sizeof lower) return false;  // longer than any in the table
    for (std::size_t i = 0; i < ext.size(); ++i) {
        lower[i] = ext[i] >= 'A' && ext[i] <= 'Z' ? static_cast<char>(ext[i] - 'A' + 'a') : ext[i];
    }
    const std::string_view folded(lower, ext.size());
    return std::find(std::begin(supported_audio_extensions), std::end(supported_audio_extensions), folded) !=
           std::end(supported_audio_extensions);
}

}  // namespace

AudioFileWalk::AudioFileWalk(const fs::path& folder, std::uint32_t& skipped) : skipped_(skipped) {
    enter(folder, /*follow_link=*/true);
}

void AudioFileWalk::enter(const fs::path& folder, bool follow_link) {
    // The listing itself, not std::filesystem's iterators: those ask the system for the type of
    // every entry that the listing already gives, and the recursive one ends the whole walk at
    // the first folder it cannot open. A sub-folder is opened without following a link, should
    // one have taken its place since it was listed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW);
    const int fd = ::open(folder.c_str(), flags);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) ::close(fd);
        ++skipped_;  // cannot be listed, or gone since its parent was
        return;
    }
    Level level{folder.native(), {}, 0};
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) {
            if (errno != 0) ++skipped_;  // the listing broke off: what it gave so far stays
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {  // a file system that does not say: ask, without following links
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ++skipped_;
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            level.entries.push_back({std::string(name), true});
        } else if (type == DT_REG && is_audio_name(name)) {
            level.entries.push_back({std::string(name), false});
        }
    }
    ::closedir(dir);
    std::sort(level.entries.begin(), level.entries.end(),
              [](const Entry& a, const Entry& b) { return name_before(a.name, b.name); });
    levels_.push_back(std::move(level));
}

std::optional<std::string> AudioFileWalk::next_audio_file() {
    while (!levels_.empty()) {
        Level& level = levels_.back();
        if (level.next == level.entries.size()) {
            levels_.pop_back();
            continue;
        }
        const Entry& entry = level.entries[level.next++];
        std::string path = level.folder;
        if (path.empty() || path.back() != '/') path += '/';
        path += entry.name;
        if (!entry.folder) return path;
        enter(path, /*follow_link=*/false);
    }
    return std::nullopt;
}

std::size_t scan_readers() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

namespace {

using ReadResult = Result<engine::QueueEntry>;

// Files per claim of a reader: small enough that the readers end close together, large enough
// that claiming and handing over cost nothing beside the reads.
constexpr std::size_t kReadPart = 16;

// One list of files, shared by its readers; each claims a part at a time and moves the paths of
// its part out into the entries.
struct SharedFiles {
    std::vector<std::string> files;  // the system's bytes
    std::atomic<std::size_t> next_part{0};

    std::size_t parts() const { return (files.size() + kReadPart - 1) / kReadPart; }
    // The next part nobody has claimed, or parts() once all are.
    std::size_t claim() { return std::min(next_part.fetch_add(1, std::memory_order_relaxed), parts()); }

    std::vector<ReadResult> read(std::size_t part) {
        const std::size_t begin = part * kReadPart;
        const std::size_t end = std::min(begin + kReadPart, files.size());
        std::vector<ReadResult> results;
        results.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            fs::path path(std::move(files[i]));
            if (!is_supported_audio_file(path)) {
                results.emplace_back(fail(std::string()));  // counted like a failed read
            } else {
                results.push_back(read_track_info(std::move(path)));
            }
        }
        return results;
    }
};

struct ReadPart {
    std::size_t index = 0;
    std::vector<ReadResult> results;
};

// Reads the entries of `files` on up to scan_readers() threads, this one among them, and hands
// every result to `take` on this thread in the files' order, as soon as all before it are read.
template <class Take>
void read_in_order(std::vector<std::string> files, Take&& take) {
    auto shared = std::make_shared<SharedFiles>();
    shared->files = std::move(files);
    const std::size_t parts = shared->parts();

    auto [parts_tx, parts_rx] = engine::make_channel<ReadPart>();
    std::vector<JoinableThread> helpers;  // joined when this returns
    const std::size_t helper_count = std::min(scan_readers() - 1, parts > 0 ? parts - 1 : 0);
    for (std::size_t i = 0; i < helper_count; ++i) {
        helpers.push_back(start_thread("rovu-scan-read", kThreadStack, "start worker thread",
                                       [shared, tx = parts_tx]() mutable {
                                           for (std::size_t part; (part = shared->claim()) < shared->parts();) {
                                               tx.send(ReadPart{part, shared->read(part)});
                                           }
                                       }));
    }
    parts_tx = {};  // the helpers' clones alone keep the channel open

    std::vector<std::optional<std::vector<ReadResult>>> ready(parts);
    std::size_t handed = 0;  // parts given to `take`
    ReadPart arrived;
    while (handed < parts) {
        while (parts_rx.try_recv(arrived) == engine::RecvStatus::Value) {
            ready[arrived.index] = std::move(arrived.results);
        }
        for (; handed < parts && ready[handed]; ++handed) {
            for (ReadResult& result : *ready[handed]) take(std::move(result));
            ready[handed].reset();
        }
        if (handed == parts) break;
        if (const std::size_t mine = shared->claim(); mine < parts) {
            ready[mine] = shared->read(mine);
            continue;
        }
        // Every part is claimed: wait for a helper's, however slow its disk.
        const engine::RecvStatus st = parts_rx.recv_for(std::chrono::seconds(1), arrived);
        if (st == engine::RecvStatus::Value) {
            ready[arrived.index] = std::move(arrived.results);
        } else if (st == engine::RecvStatus::Disconnected) {
            break;  // every helper has ended, so every part has come
        }
    }
}

}  // namespace

void run_scan_worker(ScanJob job) {
    std::uint32_t skipped = 0;
    bool play_first = job.play_first;
    std::vector<engine::QueueEntry> batch;
    batch.reserve(scan_batch_size);

    auto take = [&](ReadResult entry) {
        if (!entry) {
            ++skipped;  // unsupported, or cannot be opened: the text is not shown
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
    // Files given one by one are read together, up to the next folder.
    std::vector<std::string> files;
    for (fs::path& path : job.paths) {
        std::error_code ec;
        if (fs::is_directory(fs::status(path, ec)) && !ec) {
            if (!files.empty()) read_in_order(std::exchange(files, {}), take);
            AudioFileWalk walk(path, skipped);  // the whole folder before any file is read
            while (auto file = walk.next_audio_file()) files.push_back(std::move(*file));
            read_in_order(std::exchange(files, {}), take);
        } else {
            files.push_back(path.native());
        }
    }
    if (!files.empty()) read_in_order(std::move(files), take);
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
