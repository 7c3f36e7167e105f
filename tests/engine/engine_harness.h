#pragma once
// Drives one engine deterministically on the test thread: a manual clock that the passes
// move by their wait, a command source that never blocks, the fake output device pulled by
// hand, fake shell services and a publisher that keeps every snapshot.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/engine_state.h"
#include "support/fake_output.h"
#include "support/temp_dir.h"

namespace vesnel::engine::test {

namespace fs = std::filesystem;

struct FakeServices final : ShellServices {
    std::mutex mutex;
    std::map<fs::path, double> durations;  // entries get these durations (0 when absent)
    std::vector<std::pair<fs::path, std::uint64_t>> cover_requests;
    std::vector<SessionRecord> saves;
    std::optional<std::string> save_error;
    std::vector<std::pair<std::optional<CoverImage>, fs::path>> art_saves;  // now-playing pictures
    static constexpr const char* kArtUrl = "file:///fake/now-playing.png";

    Result<QueueEntry> read_track_info(const fs::path& path) override {
        std::lock_guard lock(mutex);
        if (!fs::exists(path)) return fail(path.string() + ": No such file or directory");
        QueueEntry entry;
        entry.path = path;
        entry.title = path.stem().string();
        entry.id = 999;  // the engine must overwrite it
        const auto it = durations.find(path);
        entry.duration = it == durations.end() ? 0.0 : it->second;
        return entry;
    }
    void start_cover_loader(CommandSender, fs::path path, std::uint64_t track_id) override {
        std::lock_guard lock(mutex);
        cover_requests.emplace_back(std::move(path), track_id);
    }
    Result<SessionSaved> save_session(const SessionRecord& record, const fs::path&) override {
        std::lock_guard lock(mutex);
        saves.push_back(record);
        if (save_error) return fail(*save_error);
        return SessionSaved{};
    }
    // As a writer that keeps the queue text of its last save: a save of that revision again
    // needs no paths.
    bool keeps_text = false;
    bool keeps_queue_text(std::uint64_t revision) const override {
        return keeps_text && !saves.empty() && saves.back().queue_revision == revision;
    }
    std::optional<std::string> save_now_playing_art(const std::optional<CoverImage>& cover,
                                                    const fs::path& session_path) override {
        std::lock_guard lock(mutex);
        art_saves.emplace_back(cover, session_path);
        if (!cover) return std::nullopt;
        return kArtUrl;
    }
    std::size_t cover_count() {
        std::lock_guard lock(mutex);
        return cover_requests.size();
    }
};

struct CollectingPublisher final : SnapshotPublisher {
    explicit CollectingPublisher(std::shared_ptr<std::vector<EngineSnapshot>> out) : out_(std::move(out)) {}
    void publish(EngineSnapshot snapshot) override { out_->push_back(std::move(snapshot)); }
    std::shared_ptr<std::vector<EngineSnapshot>> out_;
};

// Never blocks: a wait that finds nothing moves the manual clock on by its time-out instead.
class ManualSource final : public CommandSource {
public:
    ManualSource(CommandReceiver& receiver, TimePoint& clock) : receiver_(receiver), clock_(clock) {}
    RecvStatus wait(std::chrono::nanoseconds timeout, EngineCommand& out) override {
        const RecvStatus status = receiver_.try_recv(out);
        if (status != RecvStatus::Empty) return status;
        clock_ += std::chrono::duration_cast<TimePoint::duration>(timeout);
        return RecvStatus::Timeout;
    }
    RecvStatus take(EngineCommand& out) override { return receiver_.try_recv(out); }

private:
    CommandReceiver& receiver_;
    TimePoint& clock_;
};

// Interleaved float samples of a 16-bit PCM WAV (s / 32768), read without the decoder.
inline std::vector<float> read_wav16(const fs::path& path, std::uint32_t* rate = nullptr) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out;
    std::size_t p = 12;
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    while (p + 8 <= bytes.size()) {
        const std::string id(bytes.data() + p, 4);
        const std::uint32_t size = u32(p + 4);
        if (id == "fmt " && rate) *rate = u32(p + 12);
        if (id == "data") {
            const std::size_t n = std::min<std::size_t>(size, bytes.size() - p - 8) / 2;
            out.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                std::int16_t s;
                std::memcpy(&s, bytes.data() + p + 8 + 2 * i, 2);
                out[i] = static_cast<float>(s) / 32768.0f;
            }
            break;
        }
        p += 8 + size + (size & 1);
    }
    return out;
}

struct HarnessOptions {
    std::vector<std::string> saved_queue;
    std::function<std::vector<std::string>()> read_saved_queue;
    std::optional<std::size_t> saved_current;
    double position = 0.0;
    float volume = 1.0f;
    bool shuffle = false;
    RepeatMode repeat = RepeatMode::Off;
    std::optional<testing::FakeDevice> device = testing::FakeDevice{"fake", audio::OutputFormat::F32, 2, 44100};
    std::uint64_t seed = 1;
    std::map<fs::path, double> durations;
    std::unique_ptr<SnapshotPublisher> publisher;  // default: collect into `snapshots`
    std::string startup_notice;
    // How long a track start or advance waits for its open: to its end by default, so that a
    // command's track start is done when the pass returns, however loaded the machine; the
    // slow-disk tests wait less and see the open go on.
    std::chrono::milliseconds open_wait = std::chrono::minutes(10);
};

class Harness {
public:
    explicit Harness(HarnessOptions options = {}) {
        control = std::make_shared<testing::FakeOutputControl>();
        control->set_default(options.device);
        services = std::make_shared<FakeServices>();
        services->durations = options.durations;
        snapshots = std::make_shared<std::vector<EngineSnapshot>>();
        auto [tx, rx] = make_channel<EngineCommand>();
        sender = tx;
        EngineConfig config;
        config.command_sender = std::move(tx);
        config.command_receiver = std::move(rx);
        config.saved_queue = std::move(options.saved_queue);
        if (options.read_saved_queue) {
            config.read_saved_queue = [read = std::move(options.read_saved_queue)] { return SavedQueue::of(read()); };
        }
        config.saved_current = options.saved_current;
        config.position = options.position;
        config.volume = options.volume;
        config.shuffle = options.shuffle;
        config.repeat = options.repeat;
        config.startup_notice = options.startup_notice;
        config.session_path = session_dir() / "session.toml";
        config.publisher = options.publisher ? std::move(options.publisher)
                                             : std::make_unique<CollectingPublisher>(snapshots);
        e = start_engine(std::move(config), std::make_unique<testing::FakeOutputBackend>(control), services,
                         [this] { return clock; }, options.seed);
        e->open_wait = options.open_wait;
        source = std::make_unique<ManualSource>(e->receiver, clock);
    }

    // The test process's own, removed when it ends: the restore tests fill it with thousands of
    // hard links to one fixture, which would otherwise reach the file system's link limit.
    static fs::path session_dir() {
        static const testing::TempDir dir("vesnel-engine-test");
        return dir.path();
    }

    void send(EngineCommand c) { sender.send(std::move(c)); }
    // Handles `c` through the loop, as the thread would, as a command a person gives: apart from
    // the one before (a track start it asks for is made at once, not held as in a burst).
    bool command(EngineCommand c) {
        clock += kHoldLimit;
        send(std::move(c));
        return pass();
    }
    bool pass() { return run_pass(*e, *source); }
    void passes(int n) {
        for (int i = 0; i < n; ++i) pass();
    }
    std::vector<float> pull(std::size_t frames) { return control->pull(frames); }

    // Adds `paths` (through AddTracks) and returns their ids.
    std::vector<std::uint64_t> add(const std::vector<fs::path>& paths, bool play_first = false) {
        cmd::AddTracks add;
        for (const fs::path& p : paths) {
            Result<QueueEntry> info = services->read_track_info(p);
            EXPECT_TRUE(info.ok()) << p;
            add.entries.push_back(info.ok() ? std::move(info).value() : QueueEntry{p, p.stem().string()});
        }
        add.play_first = play_first;
        command(std::move(add));
        std::vector<std::uint64_t> ids;
        for (std::size_t i = e->queue.size() - paths.size(); i < e->queue.size(); ++i) ids.push_back(e->queue[i]->id);
        return ids;
    }

    std::uint64_t id_at(std::size_t index) const { return e->queue.at(index)->id; }
    const EngineSnapshot& last() const { return snapshots->back(); }

    TimePoint clock = TimePoint{} + std::chrono::hours(1);
    std::shared_ptr<testing::FakeOutputControl> control;
    std::shared_ptr<FakeServices> services;
    std::shared_ptr<std::vector<EngineSnapshot>> snapshots;
    CommandSender sender;
    std::unique_ptr<Engine> e;
    std::unique_ptr<ManualSource> source;
};

// Pulls 10 ms buffers and runs passes until `done` or about `seconds` of audio have passed.
template <class Pred>
inline bool pump(Harness& h, Pred done, double seconds = 30.0) {
    const int limit = static_cast<int>(seconds * 100);
    for (int i = 0; i < limit; ++i) {
        if (done()) return true;
        h.pull(441);
        h.pass();
    }
    return done();
}

inline bool audible(const std::vector<float>& samples) {
    return std::any_of(samples.begin(), samples.end(), [](float v) { return v != 0.0f; });
}

// The queue tracks of the engine tests, among the generated fixtures.
class Tracks {
public:
    static const Tracks& get() {
        static const Tracks tracks;
        return tracks;
    }
    fs::path dir = VESNEL_FIXTURES;
    fs::path a = dir / "tone-1s-220hz.wav";  // a to f: 1 s tones of different pitch
    fs::path b = dir / "tone-1s-440hz.wav";
    fs::path c = dir / "tone-1s-660hz.wav";
    fs::path d = dir / "tone-1s-880hz.wav";
    fs::path e = dir / "tone-1s-1100hz.wav";
    fs::path f = dir / "tone-1s-1320hz.wav";
    fs::path long_a = dir / "tone-20s-440hz.wav";  // 20 s
    fs::path long_b = dir / "tone-20s-660hz.wav";
    fs::path broken = dir / "broken.wav";    // not audio
    fs::path missing = dir / "missing.wav";  // does not exist
};

}  // namespace vesnel::engine::test
