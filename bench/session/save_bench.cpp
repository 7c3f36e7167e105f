// The periodic save with 100,000 tracks queued (a 15 MB file) on the temporary folder's file
// system: CPU time per save, the queue unchanged as while playing (back to back, and a second
// apart as the kernel sees them while playing), and changed before every save.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "session/session.h"

namespace fs = std::filesystem;
using vesnel::engine::SessionRecord;

namespace {

constexpr int queue_length = 100000;

SessionRecord long_queue() {
    SessionRecord record;
    for (int i = 0; i < queue_length; ++i) {
        record.queue.push_back("/home/user/Music/Artist Number " + std::to_string(i / 1000) +
                               " With A Long Name/Album " + std::to_string(i / 10 % 100) +
                               " - The Long Album Title (Deluxe Edition)/" + std::to_string(i % 1000) +
                               " - A Fairly Long Track Title From The Album.flac");
    }
    record.current = queue_length / 2;
    record.queue_revision = 1;
    return record;
}

struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "vesnel-bench-session-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

void save_or_fail(benchmark::State& state, vesnel::session::SessionWriter& writer, const SessionRecord& record,
                  const fs::path& session) {
    if (auto saved = writer.save(record, session); !saved.ok()) state.SkipWithError(saved.error().c_str());
}

void BM_SaveQueueKept(benchmark::State& state) {
    const Folder folder;
    const fs::path session = folder.path / "session.toml";
    vesnel::session::SessionWriter writer(std::nullopt);
    SessionRecord record = long_queue();
    save_or_fail(state, writer, record, session);
    record.queue.clear();  // as the engine sends it while the queue is unchanged
    const std::chrono::milliseconds apart(state.range(0));
    for (auto _ : state) {
        if (apart.count() > 0) {
            state.PauseTiming();
            std::this_thread::sleep_for(apart);
            state.ResumeTiming();
        }
        record.position += 5.0;
        save_or_fail(state, writer, record, session);
    }
}
BENCHMARK(BM_SaveQueueKept)->ArgName("ms_apart")->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SaveQueueKept)->ArgName("ms_apart")->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SaveQueueChanged(benchmark::State& state) {
    const Folder folder;
    const fs::path session = folder.path / "session.toml";
    vesnel::session::SessionWriter writer(std::nullopt);
    SessionRecord record = long_queue();
    for (auto _ : state) {
        ++record.queue_revision;
        save_or_fail(state, writer, record, session);
    }
}
BENCHMARK(BM_SaveQueueChanged)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
