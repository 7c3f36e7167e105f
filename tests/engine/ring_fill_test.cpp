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

}  // namespace
}  // namespace vesnel::engine::test
