// Ring filling: empty, failing and exhausted tracks.

#include "engine_harness.h"

namespace vesnel::engine::test {
namespace {

TEST(RingFill, TrackWithNoAudioIsSkippedAndTheNextFollowsInTheSameCall) {
    const Tracks& t = Tracks::get();
    const fs::path empty = t.dir / "empty.wav";  // a WAV without frames
    Harness h;
    const auto ids = h.add({empty, t.a});
    h.command(cmd::PlayAt{0});
    EXPECT_EQ(h.e->status_text, "Skipped a track with no decodable audio.");
    EXPECT_TRUE(h.e->unplayable.contains(ids[0]));
    ASSERT_EQ(h.e->segments.size(), 1u);  // the empty segment is gone
    EXPECT_EQ(h.e->segments.front().track_id, ids[1]);
    EXPECT_GT(h.e->segments.front().frames, 0u);
    EXPECT_TRUE(h.e->playing);
    h.pull(441);
    h.pass();
    EXPECT_EQ(h.e->current, ids[1]);  // switched when its first frame was heard
}

TEST(RingFill, OnlyEntryOpenedAtItsEndStopsAtOnce) {
    const Tracks& t = Tracks::get();
    Harness h;
    h.add({t.a});
    h.command(cmd::PlayAt{0});
    h.command(cmd::Seek{5.0});  // clamped to its 1 s: nothing left to hear
    h.pull(441);  // drops the stale frames, so the next fill runs
    h.pass();
    EXPECT_FALSE(h.e->playing);
    EXPECT_TRUE(h.e->ended);
    EXPECT_TRUE(h.e->segments.empty());
    EXPECT_TRUE(h.e->unplayable.empty());  // not from its start: no mark, no message
    EXPECT_EQ(h.e->status_text, "");
    // The queue played out, so the snapshot tells a play-state change, as a stop after the
    // last heard frame does.
    EXPECT_FALSE(h.last().playing);
    EXPECT_TRUE(h.last().play_state_changed);
}

TEST(RingFill, ReadErrorHalfwayPlaysWhatWasReadThenTheNextTrack) {
    const Tracks& t = Tracks::get();
    // A rate change inside one stream: the MPEG frames of a 44100 Hz file, then a 48000 Hz one's.
    const fs::path truncated = t.dir / "rate-change.mp3";
    Harness h;
    const auto ids = h.add({truncated, t.a});
    h.command(cmd::PlayAt{0});
    ASSERT_TRUE(pump(h, [&] { return h.e->current == ids[1]; }, 5.0)) << h.e->status_text;
    EXPECT_EQ(h.e->status_text.rfind("Audio read error: ", 0), 0u) << h.e->status_text;
    EXPECT_TRUE(h.e->unplayable.contains(ids[0]));
    EXPECT_GT(h.e->history.size(), 0u);
}

// 44100 Hz tracks on a 48000 Hz device: the follower is opened ahead of the seam, before it
// has a segment. Commands that change what follows treat it like a track already in the ring.
HarnessOptions resampling_device() {
    HarnessOptions o;
    o.device = testing::FakeDevice{"fake", audio::OutputFormat::F32, 2, 48000};
    return o;
}

// Small buffers leave the ring little room in each pass, so the seam's last frames take
// several passes: until the follower is open ahead of the seam but not yet in the ring.
bool pump_until_opened_ahead(Harness& h) {
    for (int i = 0; i < 5000; ++i) {
        if (h.e->ahead) return true;
        h.pull(64);
        h.pass();
    }
    return false;
}

TEST(RingFill, JumpInShuffleModeGivesTheTrackOpenedAheadBack) {
    const Tracks& t = Tracks::get();
    HarnessOptions o = resampling_device();
    o.shuffle = true;
    Harness h(std::move(o));
    const auto ids = h.add({t.a, t.b, t.c});
    h.command(cmd::PlayAt{0});
    ASSERT_TRUE(pump_until_opened_ahead(h));
    const std::uint64_t ahead = h.e->ahead->track_id;
    EXPECT_NE(ahead, ids[0]);
    EXPECT_EQ(h.e->segments.size(), 1u);
    EXPECT_EQ(std::count(h.e->shuffle_order.begin(), h.e->shuffle_order.end(), ahead), 0);
    h.command(cmd::Seek{0.5});
    EXPECT_FALSE(h.e->ahead.has_value());
    ASSERT_FALSE(h.e->shuffle_order.empty());
    EXPECT_EQ(h.e->shuffle_order.back(), ahead);  // it comes next, as it would have
    ASSERT_TRUE(pump(h, [&] { return h.e->current != ids[0]; }, 3.0));
    EXPECT_EQ(h.e->current, ahead);
}

TEST(RingFill, RemovingTheTrackOpenedAheadKeepsItFromPlaying) {
    const Tracks& t = Tracks::get();
    Harness h(resampling_device());
    const auto ids = h.add({t.a, t.b, t.c});
    h.command(cmd::PlayAt{0});
    ASSERT_TRUE(pump_until_opened_ahead(h));
    ASSERT_EQ(h.e->ahead->track_id, ids[1]);
    const double position = h.e->position;
    h.command(cmd::RemoveAt{1});
    EXPECT_EQ(h.e->current, ids[0]);
    EXPECT_NEAR(h.e->position, position, 0.05);  // the current track plays on from where it was
    ASSERT_TRUE(pump(h, [&] { return h.e->current != ids[0]; }, 3.0));
    EXPECT_EQ(h.e->current, ids[2]);
}

}  // namespace
}  // namespace vesnel::engine::test
