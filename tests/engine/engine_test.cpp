// The real engine thread with real waits, the fake device pulled by a thread of its own as a
// device would. This is the test that TSan watches for races between the three threads.

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "engine/engine.h"
#include "engine_harness.h"
#include "support/temp_dir.h"
#include "support/poll.h"
#include "support/threads.h"

namespace vesnel::engine::test {
namespace {

using namespace std::chrono_literals;

// Reads the published snapshots until one is `wanted` (at most 10 s).
template <class Wanted>
bool snapshot_comes(Receiver<EngineSnapshot>& status, Wanted wanted) {
    EngineSnapshot s;
    return vesnel::testing::poll_until([&] { return status.recv_for(100ms, s) == RecvStatus::Value && wanted(s); },
                                       10s, 0ms);
}

// The engine thread on the fake device, publishing into a status channel as in a headless run.
struct RunningEngine {
    explicit RunningEngine(audio::OutputFormat format) {
        control->set_default(testing::FakeDevice{"fake", format, 2, 44100});
        auto [status_tx, rx] = make_bounded_channel<EngineSnapshot>(16);
        status_rx = std::move(rx);
        auto [tx, command_rx] = make_channel<EngineCommand>();
        sender = tx;
        EngineConfig config;
        config.command_sender = std::move(tx);
        config.command_receiver = std::move(command_rx);
        config.session_path = Harness::session_dir() / "session.toml";
        config.publisher = std::make_unique<StatusChannelPublisher>(std::move(status_tx));
        thread = start_engine_thread(std::move(config), std::make_unique<testing::FakeOutputBackend>(control),
                                     services);
    }
    // A test that stops early still ends the thread (the handle joins it).
    ~RunningEngine() { sender.send(cmd::Quit{}); }

    std::shared_ptr<testing::FakeOutputControl> control = std::make_shared<testing::FakeOutputControl>();
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
    Receiver<EngineSnapshot> status_rx;
    CommandSender sender;
    EngineThread thread;
};

TEST(EngineThread, PlaysThroughADevicePullingInRealTimeAndEndsOnQuit) {
    const Tracks& t = Tracks::get();
    RunningEngine run(audio::OutputFormat::I16);
    auto& [control, services, status_rx, sender, thread] = run;
    EXPECT_EQ(vesnel::testing::thread_names().count("rovu-engine"), 1u);

    std::atomic<bool> stop{false};
    std::atomic<std::size_t> audible_frames{0};
    std::thread device([&] {
        while (!stop.load()) {
            const std::vector<float> got = control->pull(441);
            std::size_t n = 0;
            for (std::size_t i = 0; i + 1 < got.size(); i += 2) n += (got[i] != 0.0f || got[i + 1] != 0.0f);
            audible_frames += n;
            std::this_thread::sleep_for(10ms);
        }
    });

    std::vector<QueueEntry> entries;
    for (const fs::path& p : {t.a, t.b, t.c}) entries.push_back(services->read_track_info(p).value());
    sender.send(cmd::AddTracks{entries, true});
    // Snapshots arrive while playing: the second track becomes current.
    EXPECT_TRUE(snapshot_comes(status_rx, [](const EngineSnapshot& s) { return s.current_index == 1u && s.playing; }));
    sender.send(cmd::Seek{0.5});
    sender.send(cmd::Next{});
    sender.send(cmd::SetVolume{0.5f});
    // Handled while playing, before Quit comes.
    EXPECT_TRUE(snapshot_comes(status_rx,
                               [](const EngineSnapshot& s) { return s.current_index == 2u && s.volume == 0.5f; }));
    sender.send(cmd::Quit{});
    thread.join();
    stop = true;
    device.join();
    EXPECT_FALSE(control->stream_open());  // the engine dropped its output on the way out
    EXPECT_GT(audible_frames.load(), 44100u);
    ASSERT_FALSE(services->saves.empty());
    EXPECT_EQ(services->saves.back().current, 2u);
    EXPECT_EQ(services->saves.back().volume, 0.5f);
    EXPECT_FALSE(sender.send(cmd::Play{}));  // dropped silently after the end
}

// A FIFO and a link to /dev/zero where tracks were queued, then an MP3 whose tag holds
// 200,000 frames: the engine thread skips the first two, plays the third, and ends on Quit.
TEST(EngineThread, EndsOnQuitAfterFilesThatCannotBeOpenedOrHugeTags) {
    const Tracks& t = Tracks::get();
    vesnel::testing::TempDir dir;
    const fs::path fifo = dir / "fifo.flac";
    const fs::path zero = dir / "zero.flac";
    RunningEngine run(audio::OutputFormat::F32);
    auto& [control, services, status_rx, sender, thread] = run;
    std::atomic<bool> stop{false};
    std::thread device([&] {
        while (!stop.load()) {
            control->pull(441);
            std::this_thread::sleep_for(10ms);
        }
    });

    std::vector<QueueEntry> entries;
    for (const fs::path& p : {fifo, zero, fs::path(VESNEL_FIXTURES) / "txxx-200000.mp3", t.a}) {
        entries.push_back(QueueEntry{p, p.stem().string()});
    }
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", zero);
    sender.send(cmd::AddTracks{entries, true});
    bool third = false;
    EngineSnapshot s;
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         !third && std::chrono::steady_clock::now() < deadline;) {
        if (status_rx.recv_for(100ms, s) == RecvStatus::Value) third = s.current_index == 2u && s.playing;
    }
    EXPECT_TRUE(third);
    EXPECT_EQ(s.status_text, "Skipped zero: Invalid argument");
    sender.send(cmd::Quit{});
    thread.join();
    stop = true;
    device.join();
    EXPECT_FALSE(control->stream_open());
}

}  // namespace
}  // namespace vesnel::engine::test
