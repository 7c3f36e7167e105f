// Opening, losing and reconnecting the output with the fake device.

#include <algorithm>

#include "engine_harness.h"

namespace vesnel::engine::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNoDevice = "No audio output device. Connect speakers or headphones.";

testing::FakeDevice device(const char* name, std::uint32_t rate = 44100) {
    return testing::FakeDevice{name, audio::OutputFormat::F32, 2, rate};
}

TEST(OutputLifetime, NoDeviceAtTheFirstPlayRetriesAndResumesAtItsPosition) {
    const Tracks& t = Tracks::get();
    HarnessOptions o;
    o.device.reset();
    o.saved_queue = {t.long_a};
    o.saved_current = 0;
    o.position = 5.0;
    Harness h(std::move(o));
    h.passes(20);  // nothing tries to open before a track start
    EXPECT_FALSE(h.e->output_missing);
    EXPECT_EQ(h.last().status_text, "");

    h.command(cmd::Play{});
    EXPECT_EQ(h.e->status_text, kNoDevice);
    EXPECT_FALSE(h.e->status_is_info);
    EXPECT_EQ(h.e->current, 1u);
    EXPECT_FALSE(h.e->playing);
    EXPECT_FALSE(h.e->ended);
    EXPECT_TRUE(h.e->output_missing);
    EXPECT_TRUE(h.e->resume_after_reconnect);
    EXPECT_EQ(pass_wait(*h.e), 20ms);

    // Every 2 s another attempt shows the warning again (its deadline moves on).
    TimePoint deadline = h.e->status_deadline;
    while (h.e->status_deadline == deadline) h.pass();  // the first check comes off the loop's own cadence
    deadline = h.e->status_deadline;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const TimePoint from = h.clock;
        while (h.e->status_deadline == deadline) h.pass();
        EXPECT_GE(h.clock - from, 1980ms);
        EXPECT_LE(h.clock - from, 2020ms);
        deadline = h.e->status_deadline;
        EXPECT_EQ(h.e->status_text, kNoDevice);
    }

    h.control->set_default(device("speakers"));
    const TimePoint from = h.clock;
    while (!h.e->output) h.pass();
    EXPECT_LE(h.clock - from, 2020ms);
    EXPECT_TRUE(h.e->playing);
    EXPECT_FALSE(h.e->output_missing);
    EXPECT_EQ(h.e->status_text, "Audio output reconnected.");
    EXPECT_TRUE(h.e->status_is_info);
    ASSERT_FALSE(h.e->segments.empty());
    EXPECT_EQ(h.e->segments.front().start, 5.0);
    EXPECT_TRUE(audible(h.pull(441)));
    h.pass();
    EXPECT_NEAR(h.e->position, 5.01, 1e-9);
    EXPECT_TRUE(h.last().status_is_info);
    EXPECT_EQ(h.last().output_rate, 44100u);
}

TEST(OutputLifetime, DefaultDeviceChangeWhilePausedReopensPausedAtItsPosition) {
    const Tracks& t = Tracks::get();
    Harness h;
    h.add({t.long_a}, true);
    h.pull(22050);
    h.command(cmd::Pause{});
    const double position = h.e->position;
    EXPECT_NEAR(position, 0.5, 1e-9);

    h.control->set_default(device("fake", 48000));  // same name: not a change
    h.passes(20);
    EXPECT_EQ(h.control->open_count(), 1u);

    h.control->set_default(device("headphones"));
    const TimePoint from = h.clock;
    while (h.control->open_count() == 1 && h.clock - from < 5s) h.pass();
    EXPECT_LE(h.clock - from, 2250ms);
    EXPECT_EQ(h.control->open_count(), 2u);
    EXPECT_EQ(h.control->open_device()->name, "headphones");
    EXPECT_FALSE(h.e->playing);
    EXPECT_TRUE(h.e->shared->paused.load());
    EXPECT_EQ(h.e->position, position);
    ASSERT_TRUE(h.e->decoder);
    EXPECT_EQ(h.e->segments.front().start, position);
    EXPECT_EQ(h.e->status_text, "Audio output reconnected.");
    EXPECT_TRUE(h.e->status_is_info);
    EXPECT_FALSE(audible(h.pull(441)));
    h.command(cmd::Play{});
    EXPECT_TRUE(audible(h.pull(441)));
}

TEST(OutputLifetime, UnreadableDefaultNameCountsAsAChange) {
    const Tracks& t = Tracks::get();
    Harness h;
    h.add({t.long_a}, true);
    h.control->set_name_unreadable(true);
    h.clock += 2s;
    h.pull(441);
    h.pass();
    EXPECT_EQ(h.control->open_count(), 2u);
    EXPECT_TRUE(h.e->playing);
}

TEST(OutputLifetime, StreamErrorWhilePlayingResumesOnTheNextPass) {
    const Tracks& t = Tracks::get();
    Harness h;
    h.add({t.long_a}, true);
    h.pull(4410);
    h.pass();
    const double position = h.e->position;
    h.control->fire_error();
    h.pass();  // within the 2 s: the flag alone reconnects
    EXPECT_EQ(h.control->open_count(), 2u);
    EXPECT_TRUE(h.e->playing);
    EXPECT_EQ(h.e->segments.front().start, position);
    EXPECT_TRUE(audible(h.pull(441)));
    EXPECT_EQ(h.last().status_text, "Audio output reconnected.");
    EXPECT_TRUE(h.last().play_state_changed);
}

TEST(OutputLifetime, ReconnectionThatFindsNoDevice) {
    const Tracks& t = Tracks::get();
    Harness h;
    h.add({t.long_a}, true);
    h.control->set_default(std::nullopt);
    h.control->fire_error();
    h.pass();
    EXPECT_FALSE(h.e->output);
    EXPECT_FALSE(h.e->playing);
    EXPECT_TRUE(h.e->output_missing);
    EXPECT_TRUE(h.e->resume_after_reconnect);  // it was playing
    EXPECT_EQ(h.e->status_text, kNoDevice);
    h.control->set_default(device("fake"));
    h.clock += 2s;
    h.pass();
    EXPECT_TRUE(h.e->playing);
}

TEST(OutputLifetime, PauseAndStopWhileTheOutputIsMissing) {
    const Tracks& t = Tracks::get();
    {  // Pause: the track comes back paused
        HarnessOptions o;
        o.device.reset();
        Harness h(std::move(o));
        h.add({t.long_a});
        h.command(cmd::Play{});
        ASSERT_TRUE(h.e->output_missing);
        h.command(cmd::Pause{});
        EXPECT_FALSE(h.e->resume_after_reconnect);
        h.control->set_default(device("fake"));
        h.clock += 2s;
        h.pass();
        EXPECT_TRUE(h.e->output);
        EXPECT_TRUE(h.e->decoder);
        EXPECT_FALSE(h.e->playing);
        EXPECT_TRUE(h.e->shared->paused.load());
    }
    {  // Stop: no more attempts until the next track start
        HarnessOptions o;
        o.device.reset();
        Harness h(std::move(o));
        h.add({t.long_a});
        h.command(cmd::Play{});
        h.command(cmd::Stop{});
        EXPECT_FALSE(h.e->output_missing);
        EXPECT_EQ(pass_wait(*h.e), 250ms);
        h.control->set_default(device("fake"));
        for (int i = 0; i < 20; ++i) h.pass();  // 5 s
        EXPECT_EQ(h.control->open_count(), 0u);
        h.command(cmd::Play{});
        EXPECT_EQ(h.control->open_count(), 1u);
        EXPECT_TRUE(h.e->playing);
    }
}

// A stream with a buffer of its own acts on the shared state only when woken: the engine wakes
// it for each change of what it acts on, and for frames it asked for, but not on a pass where
// nothing changed, which costs no system call.
TEST(OutputLifetime, TheStreamIsWokenWhenWhatItActsOnChanges) {
    const Tracks& t = Tracks::get();
    HarnessOptions o;
    o.saved_queue = {t.long_a, t.long_b, t.a};
    Harness h(std::move(o));
    h.command(cmd::Play{});
    ASSERT_TRUE(h.e->output);
    auto wakes = [&](auto&& step) {
        const std::size_t before = h.control->wake_count();
        step();
        return h.control->wake_count() - before;
    };
    EXPECT_EQ(wakes([&] {
                  for (int i = 0; i < 50; ++i) {
                      h.pull(441);
                      h.pass();
                  }
              }),
              0u)
        << "steady playback";

    struct Case {
        const char* what;
        EngineCommand command;
    };
    const Case cases[] = {
        {"Pause", cmd::Pause{}},           {"Play", cmd::Play{}},          {"SetVolume", cmd::SetVolume{0.5f}},
        {"ToggleMute", cmd::ToggleMute{}}, {"ToggleMute", cmd::ToggleMute{}}, {"Seek", cmd::Seek{3.0}},
        {"Next", cmd::Next{}},
    };
    for (const Case& c : cases) {
        EXPECT_GE(wakes([&] { h.command(c.command); }), 1u) << c.what;
        EXPECT_EQ(wakes([&] { h.pass(); }), 0u) << "the pass after " << c.what;
    }
    EXPECT_EQ(wakes([&] { h.command(cmd::SetVolume{0.5f}); }), 0u) << "the same volume again";

    // The stream asked for frames: woken once the ring holds some, and the request is taken.
    h.e->shared->wants_frames = true;
    EXPECT_EQ(wakes([&] { h.pass(); }), 1u);
    EXPECT_FALSE(h.e->shared->wants_frames.load());

    // Played out, the ring is empty: asking wakes nobody, and the request stays.
    h.command(cmd::PlayAt{2});
    ASSERT_TRUE(pump(h, [&] { return h.e->ended; }));
    h.pull(4410);
    h.e->shared->wants_frames = true;
    EXPECT_EQ(wakes([&] { h.passes(3); }), 0u);
    EXPECT_TRUE(h.e->shared->wants_frames.load());
}

}  // namespace
}  // namespace vesnel::engine::test
