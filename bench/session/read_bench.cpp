// Reading a session of 100,000 tracks: the whole load_session, the part a restart does before
// its first frame (the paths left as text), the paths then read in place, and the same bytes
// read by the TOML reader alone.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "session/queue_line.h"
#include "session/read_text.h"
#include "session/session.h"

namespace vesnel::session {
namespace {

constexpr std::size_t kTracks = 100'000;

// Paths as long as a real library's (about 150 bytes), a few of them awkward.
engine::SessionRecord long_session() {
    engine::SessionRecord record;
    record.queue.reserve(kTracks);
    char path[256];
    for (std::size_t i = 0; i < kTracks; ++i) {
        const unsigned artist = static_cast<unsigned>(i / 1000);
        std::snprintf(path, sizeof path,
                      "/home/user/Music/Artist Number %02u With A Long Name/Album %02u - The Long Album Title "
                      "(Deluxe Edition)/%03u - A Fairly Long Track Title From The Album%s.flac",
                      artist, artist, static_cast<unsigned>(i % 1000), i % 100 == 0 ? " \"Live\"" : "");
        record.queue.emplace_back(path);
    }
    record.current = kTracks / 2;
    record.position = 12.5;
    return record;
}

class SessionFile {
public:
    SessionFile() {
        path_ = std::filesystem::temp_directory_path() / ("vesnel-bench-session-" + std::to_string(::getpid()) + ".toml");
        text_ = session_text(long_session()).value();
        std::ofstream(path_, std::ios::binary) << text_;
    }
    ~SessionFile() { std::filesystem::remove(path_); }
    const std::filesystem::path& path() const { return path_; }
    const std::string& text() const { return text_; }

private:
    std::filesystem::path path_;
    std::string text_;
};

const SessionFile& session_file() {
    static const SessionFile file;
    return file;
}

void check(benchmark::State& state, const LoadedSession& loaded) {
    if (loaded.session.queue.size() != kTracks || !loaded.notice.empty()) state.SkipWithError("the session did not read back");
}

void BM_LoadLongSession(benchmark::State& state) {
    const SessionFile& file = session_file();
    for (auto _ : state) {
        LoadedSession loaded = load_session(file.path());
        check(state, loaded);
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.text().size()));
}
BENCHMARK(BM_LoadLongSession)->Unit(benchmark::kMillisecond);

// What a start does on the UI thread: the paths stay text, made later on the engine thread.
void BM_LoadLongSessionPathsLater(benchmark::State& state) {
    const SessionFile& file = session_file();
    for (auto _ : state) {
        LoadedSession loaded = load_session(file.path(), QueuePaths::Later);
        if (!loaded.queue_text) state.SkipWithError("the queue line was not the writer's");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.text().size()));
}
BENCHMARK(BM_LoadLongSessionPathsLater)->Unit(benchmark::kMillisecond);

// What the engine thread does with that text as it starts: the paths as views, unescaped in place.
void BM_LongSessionPathsInPlace(benchmark::State& state) {
    const SessionFile& file = session_file();
    for (auto _ : state) {
        state.PauseTiming();
        LoadedSession loaded = load_session(file.path(), QueuePaths::Later);
        state.ResumeTiming();
        if (!loaded.queue_text || loaded.queue_text->paths_in_place().size() != kTracks) {
            state.SkipWithError("the paths did not read back");
        }
        benchmark::DoNotOptimize(loaded);
        state.PauseTiming();
        loaded = {};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LongSessionPathsInPlace)->Unit(benchmark::kMillisecond);

void BM_LongSessionTomlReaderAlone(benchmark::State& state) {
    const SessionFile& file = session_file();
    for (auto _ : state) {
        LoadedSession loaded = read_session_text(file.text(), FileIdentity{}, QueueRead::TomlOnly);
        check(state, loaded);
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.text().size()));
}
BENCHMARK(BM_LongSessionTomlReaderAlone)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesnel::session
