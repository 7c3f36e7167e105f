// Position sync from the play cursor, and the flush.

#include "engine_harness.h"

namespace vesnel::engine::test {
namespace {

// The cursor is set by hand here, as the data callback would publish it.
TEST(PositionSync, GaplessSwitchEndOfQueueAndStaleCursors) {
    const Tracks& t = Tracks::get();
    HarnessOptions o;
    o.device.reset();  // no output: 48000 frames make a second
    Harness h(std::move(o));
    const auto ids = h.add({t.a, t.b});
    Engine& e = *h.e;
    e.generation = 3;
    e.playing = true;
    e.current = ids[0];
    e.segments = {{7, ids[0], 0.0, 100, true}, {8, ids[1], 2.0, 50, true}};
    e.ui_dirty = e.play_state_changed = false;
    for (std::uint64_t i = 0; i < 512; ++i) e.history.push_back(1000 + i);

    e.shared->publish_cursor(2, 8, 1);  // an older generation: nothing changes
    sync_position(e);
    EXPECT_EQ(e.current, ids[0]);
    EXPECT_EQ(e.segments.size(), 2u);

    e.shared->publish_cursor(3, 8, 1);
    const std::size_t covers = h.services->cover_count();
    sync_position(e);
    EXPECT_EQ(e.current, ids[1]);
    ASSERT_EQ(e.segments.size(), 1u);
    EXPECT_EQ(e.segments.front().id, 8u);
    EXPECT_DOUBLE_EQ(e.position, 2.0 + 1.0 / 48000.0);
    EXPECT_TRUE(e.ui_dirty);
    EXPECT_FALSE(e.play_state_changed);  // a gapless change is no play-state change
    EXPECT_EQ(e.history.size(), 512u);
    EXPECT_EQ(e.history.back(), ids[0]);
    EXPECT_EQ(e.history.front(), 1001u);
    EXPECT_EQ(h.services->cover_count(), covers + 1);

    e.shared->publish_cursor(3, 8, 49);  // one frame before the end
    sync_position(e);
    EXPECT_TRUE(e.playing);
    e.shared->publish_cursor(3, 8, 50);
    e.shared->paused.store(false);
    sync_position(e);
    EXPECT_FALSE(e.playing);
    EXPECT_TRUE(e.ended);
    EXPECT_TRUE(e.play_state_changed);
    EXPECT_TRUE(e.shared->paused.load());
    EXPECT_DOUBLE_EQ(e.position, 2.0 + 50.0 / 48000.0);
}

TEST(Flush, InShuffleGivesTheLookAheadBack) {
    const Tracks& t = Tracks::get();
    HarnessOptions o;
    o.shuffle = true;
    Harness h(std::move(o));
    h.add({t.a, t.b, t.c});
    Engine& e = *h.e;
    e.current = 1;
    e.segments = {{7, 1, 0, 10, true}, {8, 2, 0, 10, true}, {9, 3, 0, 0, false}};
    e.shuffle_order = {};
    flush_output(e);
    EXPECT_EQ(e.shuffle_order, (std::vector<std::uint64_t>{3, 2}));  // 2 comes next, then 3
    e.shuffle = false;
    e.segments = {{10, 1, 0, 10, true}, {11, 2, 0, 0, false}};
    e.shuffle_order = {};
    flush_output(e);
    EXPECT_TRUE(e.shuffle_order.empty());
}

}  // namespace
}  // namespace vesnel::engine::test
