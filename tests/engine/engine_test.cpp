// The real engine thread with real waits, the fake device pulled by a thread of its own as a
// device would. This is the test that TSan watches for races between the three threads.

#include <atomic>
#include <thread>

#include "engine/engine.h"
#include "engine_harness.h"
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

TEST(EngineThread, PlaysThroughADevicePullingInRealTimeAndEndsOnQuit) {
    const Tracks& t = Tracks::get();
    auto control = std::make_shared<testing::FakeOutputControl>();
    control->set_default(testing::FakeDevice{"fake", audio::OutputFormat::I16, 2, 44100});
    auto services = std::make_shared<FakeServices>();
    auto [status_tx, status_rx] = make_bounded_channel<EngineSnapshot>(16);
    auto [tx, rx] = make_channel<EngineCommand>();
    CommandSender sender = tx;
    EngineConfig config;
    config.command_sender = std::move(tx);
    config.command_receiver = std::move(rx);
    config.session_path = Harness::session_dir() / "session.toml";
    config.publisher = std::make_unique<StatusChannelPublisher>(std::move(status_tx));
    EngineThread thread = start_engine_thread(std::move(config),
                                              std::make_unique<testing::FakeOutputBackend>(control), services);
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

}  // namespace
}  // namespace vesnel::engine::test
