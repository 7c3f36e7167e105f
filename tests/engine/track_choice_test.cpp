/*
 * Tests the engine's track-choice functions on a bare Engine record, with no harness or device.
 * `with_queue` builds the queue, and each test then sets `rng`, `shuffle`, `repeat` or
 * `unplayable` itself before calling the function under test. The shuffle tests depend on
 * `random_step` advancing the seed it is given in place, so a copy of `e.rng` can replay the
 * engine's draws. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/engine_state.h"

namespace vesnel::engine {
namespace {

// An engine record with entries 1..n, for the choice functions alone.
Engine with_queue(std::size_t n) {
    Engine e;
    for (std::size_t i = 1; i <= n; ++i) {
        // The fifth field is the entry's id, so ids run 1..n and match the `from` values the tests
        // pass.
        e.queue.push_back(std::make_shared<const QueueEntry>(QueueEntry{"t" + std::to_string(i), "", "", "", i, 0}));
    }
    return e;
}

// Inserting a batch of ids at once lands every id where inserting them one after the other
// (each at a random step modulo the length + 1) puts it, with the same random steps taken.
TEST(TrackChoice, InsertingABatchAtRandomMatchesInsertingOneByOne) {
    for (const std::size_t before : {0u, 1u, 5u, 300u}) {
        for (const std::size_t batch : {1u, 2u, 64u, 200u}) {
            Engine e = with_queue(before);
            // A fixed seed, copied after the rebuild, lets the reference loop below draw the same
            // steps that `insert_at_random` will draw.
            e.rng = 12345;
            rebuild_shuffle_order(e, std::nullopt);
            std::vector<std::uint64_t> expected = e.shuffle_order;
            std::uint64_t rng = e.rng;
            std::vector<std::uint64_t> ids;
            for (std::size_t i = 0; i < batch; ++i) {
                ids.push_back(1000 + i);
                // With an empty order the modulus is 1, so the first id always lands at 0; each
                // later id has one more place to choose from.
                const std::size_t at = std::size_t(random_step(rng) % (expected.size() + 1));
                expected.insert(expected.begin() + std::ptrdiff_t(at), ids.back());
            }
            insert_at_random(e, ids);
            EXPECT_EQ(e.shuffle_order, expected) << before << " + " << batch;
            // The seeds match only if the batch takes exactly one step per id.
            EXPECT_EQ(e.rng, rng) << before << " + " << batch;
        }
    }
}

TEST(TrackChoice, XorshiftStepAndRebuildExample) {
    std::uint64_t x = 1;
    std::vector<std::uint64_t> steps;
    for (int i = 0; i < 3; ++i) steps.push_back(random_step(x));
    EXPECT_EQ(steps[0], 1082269761u);
    Engine e = with_queue(4);
    e.rng = 1;
    rebuild_shuffle_order(e, std::nullopt);
    EXPECT_EQ(e.shuffle_order, (std::vector<std::uint64_t>{1, 4, 3, 2}));
    // Four entries leave the seed at the third step from 1, so this rebuild takes three steps.
    EXPECT_EQ(e.rng, steps[2]);
}

TEST(TrackChoice, RebuildLeavesOutCurrentAndUnplayableAndTakesNoStepForOne) {
    Engine e = with_queue(1);
    e.rng = 5;
    // The only entry is the current one, so nothing is shuffled and the seed stays 5.
    rebuild_shuffle_order(e, 1);
    EXPECT_TRUE(e.shuffle_order.empty());
    EXPECT_EQ(e.rng, 5u);
    Engine f = with_queue(5);
    f.unplayable = {2, 4};
    // Of ids 1 to 5, 1 is current and 2 and 4 are unplayable, which leaves 3 and 5 in some random
    // order, hence the sort.
    rebuild_shuffle_order(f, 1);
    std::vector<std::uint64_t> sorted = f.shuffle_order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::uint64_t>{3, 5}));
}

// One row: the queue's length, the id to advance from, whether the advance is automatic, the
// repeat mode, the unplayable ids and the expected next id.
struct NextCase {
    const char* name;
    std::size_t queue;
    std::uint64_t from;
    bool automatic;
    RepeatMode repeat;
    std::vector<std::uint64_t> unplayable;
    std::optional<std::uint64_t> expected;
};

TEST(TrackChoice, NextInQueueOrder) {
    const NextCase cases[] = {
        {"last, manual, repeat off", 3, 3, false, RepeatMode::Off, {}, std::nullopt},
        {"last, manual, repeat all", 3, 3, false, RepeatMode::All, {}, 1},
        {"last, manual, repeat one wraps", 3, 3, false, RepeatMode::One, {}, 1},
        {"last, automatic, repeat one", 3, 3, true, RepeatMode::One, {}, 3},
        {"automatic repeat one, from unplayable", 3, 3, true, RepeatMode::One, {3}, 1},
        {"skips unplayable", 3, 1, false, RepeatMode::Off, {2}, 3},
        {"all unplayable, one lap", 3, 1, false, RepeatMode::All, {1, 2, 3}, std::nullopt},
        {"unknown from", 3, 9, false, RepeatMode::All, {}, std::nullopt},
        {"empty queue", 0, 1, true, RepeatMode::One, {}, std::nullopt},
    };
    for (const NextCase& c : cases) {
        Engine e = with_queue(c.queue);
        e.repeat = c.repeat;
        e.unplayable.insert(c.unplayable.begin(), c.unplayable.end());
        // Repeat One holds the track only on an automatic advance; a manual one wraps like Repeat
        // All.
        EXPECT_EQ(next_track(e, c.from, c.automatic), c.expected) << c.name;
    }
}

TEST(TrackChoice, NextInShuffle) {
    {  // repeat all, one entry, empty stack: the same track again
        Engine e = with_queue(1);
        e.shuffle = true;
        e.repeat = RepeatMode::All;
        EXPECT_EQ(next_track(e, 1, true), 1u);
    }
    {  // repeat off, empty stack: the end
        Engine e = with_queue(3);
        e.shuffle = true;
        EXPECT_EQ(next_track(e, 1, true), std::nullopt);
    }
    {  // ids of removed or unplayable entries are discarded from the top
        Engine e = with_queue(3);
        e.shuffle = true;
        e.unplayable = {3};
        e.shuffle_order = {2, 42, 3, 77};
        // The stack is taken from its back: 77 is unknown, 3 is unplayable and 42 is unknown, so
        // all three are dropped and 2 is returned, which empties it.
        EXPECT_EQ(next_track(e, 1, false), 2u);
        EXPECT_TRUE(e.shuffle_order.empty());
        // With repeat off, an empty stack means the end.
        EXPECT_EQ(next_track(e, 2, false), std::nullopt);  // not rebuilt a second time
    }
    {  // repeat all rebuilds an empty stack without `from`
        Engine e = with_queue(4);
        e.shuffle = true;
        e.repeat = RepeatMode::All;
        e.rng = 1;
        const std::optional<std::uint64_t> next = next_track(e, 3, false);
        ASSERT_TRUE(next);
        EXPECT_NE(*next, 3u);
        // Four entries less `from` give three, and one is taken as the answer, which leaves two.
        EXPECT_EQ(e.shuffle_order.size(), 2u);
    }
}

TEST(TrackChoice, PreviousEntry) {
    const Engine e = with_queue(3);
    EXPECT_EQ(previous_entry_id(std::nullopt, e.queue, RepeatMode::All), std::nullopt);
    // The first argument is a queue index: index 2 steps back to index 1, whose id is 2.
    EXPECT_EQ(previous_entry_id(2, e.queue, RepeatMode::Off), 2u);
    EXPECT_EQ(previous_entry_id(0, e.queue, RepeatMode::Off), std::nullopt);
    EXPECT_EQ(previous_entry_id(0, e.queue, RepeatMode::One), std::nullopt);
    // Only Repeat All wraps from index 0 to the last entry, id 3.
    EXPECT_EQ(previous_entry_id(0, e.queue, RepeatMode::All), 3u);
}

TEST(TrackChoice, HistoryKeepsTheNewest512AndRemoveIdKeepsOrder) {
    Engine e;
    for (std::uint64_t id = 1; id <= 600; ++id) record_history(e, id);
    ASSERT_EQ(e.history.size(), 512u);
    // 600 ids are recorded and the newest 512 are kept, so the oldest left is 600 - 512 + 1 = 89.
    EXPECT_EQ(e.history.front(), 89u);
    EXPECT_EQ(e.history.back(), 600u);
    std::vector<std::uint64_t> list = {5, 1, 5, 2, 5};
    remove_id(list, 5);
    EXPECT_EQ(list, (std::vector<std::uint64_t>{1, 2}));
}

}  // namespace
}  // namespace vesnel::engine
