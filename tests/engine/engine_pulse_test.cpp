// The engine on the real PulseAudio server of the test services (skipped without them), pass
// by pass on the test thread with real waits.

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio/output_pulse.h"
#include "engine_harness.h"
#include "support/temp_dir.h"

namespace vesnel::engine::test {
namespace {

using namespace std::chrono_literals;

std::string helper(const std::string& args) { return std::string(VESNEL_SOURCE_DIR) + "/tests/services/pulse " + args; }

// Returns true only when the helper exits with status 0; TearDown calls it without checking, so a
// failed cleanup step does not fail the test.
bool pulse(const std::string& args) { return std::system(helper(args).c_str()) == 0; }

// Seconds from the first to the last sounding frame of a raw float32 stereo recording.
double sounding_seconds(const fs::path& raw, std::uint32_t rate) {
    // Only the left channel is read: each stereo float32 frame is 8 bytes with the left sample in
    // its first 4, and a trailing partial frame is dropped by the integer division.
    const std::string bytes = vesnel::testing::read_file(raw);
    std::vector<float> left(bytes.size() / 8);
    for (std::size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], bytes.data() + i * 8, 4);
    std::size_t first = 0;
    std::size_t last = left.size();
    while (first < last && std::fabs(left[first]) < 1e-3f) ++first;
    while (last > first && std::fabs(left[last - 1]) < 1e-3f) --last;
    // Samples under 1e-3 count as silence. At 48000 Hz, if sound first appears at frame 100 and
    // last at frame 96099, then last is 96100 and the result is (96100 - 100) / 48000 = 2.0 s. A
    // fully silent recording gives 0.
    return static_cast<double>(last - first) / rate;
}

class EnginePulse : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER") || !std::getenv("VESNEL_SERVICES")) {
            GTEST_SKIP() << "needs the test services (PULSE_SERVER, VESNEL_SERVICES)";
        }
        // Waits for the server itself before the engine starts on the real pulse backend with the
        // real steady clock.
        ASSERT_TRUE(pulse("wait-ready"));
        services = std::make_shared<FakeServices>();
        auto [tx, rx] = make_channel<EngineCommand>();
        sender = tx;
        EngineConfig config;
        config.command_sender = std::move(tx);
        config.command_receiver = std::move(rx);
        config.session_path = Harness::session_dir() / "session.toml";
        config.publisher = std::make_unique<CollectingPublisher>(std::make_shared<std::vector<EngineSnapshot>>());
        e = start_engine(std::move(config), audio::make_pulse_backend(), services,
                         [] { return std::chrono::steady_clock::now(); });
        // run_pass takes the commands from this source, which reads the engine's own receiver.
        source = std::make_unique<ChannelSource>(e->receiver);
    }
    void TearDown() override {
        // A skipped test never started an engine or added a sink, so there is nothing to undo.
        if (IsSkipped()) return;
        // The engine goes first. Then the default sink is restored and the extra sink unloaded, so
        // later tests find vesnel_default again.
        e.reset();
        if (added) {
            pulse("set-default vesnel_default");
            pulse("unload-sink vesnel_other");
        }
    }

    void command(EngineCommand c) {
        // Sending and then running one pass means the command is handled by the time this returns.
        sender.send(std::move(c));
        run_pass(*e, *source);
    }
    // Passes until `done`, for at most `limit` of real time.
    template <class Pred>
    bool passes_until(Pred done, std::chrono::milliseconds limit) {
        // The predicate is checked before each pass and once more after the deadline, so a pass
        // that finishes just at the limit still counts.
        for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            if (done()) return true;
            run_pass(*e, *source);
        }
        return done();
    }
    void passes_for(std::chrono::milliseconds span) {
        passes_until([] { return false; }, span);
    }

    std::shared_ptr<FakeServices> services;
    CommandSender sender;
    std::unique_ptr<Engine> e;
    std::unique_ptr<ChannelSource> source;
    // Set as soon as the extra sink exists, so TearDown removes it even when a later assertion
    // fails.
    bool added = false;
};

// Paused, the position is the frame last heard (as the sink's monitor recorded it), and a
// change of the default sink reopens the track there: it neither slips back (replaying what
// was heard) nor runs on.
TEST_F(EnginePulse, PausedPositionIsKeptAcrossADefaultSinkChange) {
    const Tracks& t = Tracks::get();
    vesnel::testing::TempDir dir;
    const fs::path recording = dir / "heard.raw";
    // The helper prints the recorder's pid first. That pid is read and the pipe closed, and the
    // recording is stopped with SIGTERM once the pause has settled.
    FILE* recorder = popen(helper("record vesnel_default " + recording.string() + " float32le 48000 2").c_str(), "r");
    ASSERT_NE(recorder, nullptr);
    int recorder_pid = 0;
    ASSERT_EQ(std::fscanf(recorder, "%d", &recorder_pid), 1);
    pclose(recorder);

    QueueEntry entry{t.long_a, "long"};
    command(cmd::AddTracks{{entry}, true});
    ASSERT_TRUE(passes_until([&] { return e->position > 2.0; }, 10s)) << e->status_text;
    command(cmd::Pause{});
    const double paused_at = e->position;
    passes_for(1500ms);
    const double settled = e->position;
    ::kill(recorder_pid, SIGTERM);
    // The sink's monitor records everything it played, so the length of sound in the recording is
    // the position actually heard.
    const double heard = sounding_seconds(recording, 48000);
    std::printf("paused at %.3f s, %.3f s later on; %.3f s heard\n", paused_at, settled, heard);
    EXPECT_NEAR(settled, paused_at, 0.02);
    EXPECT_NEAR(settled, heard, 0.02);

    // A sink with a different sample format and rate, so the engine must reopen the stream rather
    // than keep its old parameters.
    ASSERT_TRUE(pulse("add-sink vesnel_other s16le 44100"));
    added = true;
    ASSERT_TRUE(pulse("set-default vesnel_other"));
    ASSERT_TRUE(passes_until([&] { return e->output && e->output->device_name == "vesnel_other"; }, 5s));
    EXPECT_EQ(e->status_text, "Audio output reconnected.");
    EXPECT_FALSE(e->playing);
    std::printf("after the change %.3f s\n", e->position);
    // A tighter bound than before the change: reopening must not move the paused position by more
    // than 5 ms.
    EXPECT_NEAR(e->position, settled, 0.005);
    passes_for(1000ms);
    EXPECT_NEAR(e->position, settled, 0.005);
    command(cmd::Play{});
    ASSERT_TRUE(passes_until([&] { return e->position > settled + 0.5; }, 5s));
    // Play resumes from the kept position. After more than 0.5 s has played, the position must
    // still be under 1.5 s past it.
    EXPECT_LT(e->position, settled + 1.5);
}

}  // namespace
}  // namespace vesnel::engine::test
