#include "audio/played_runs.h"

#include <gtest/gtest.h>

namespace vesnel::audio {
namespace {

PlayCursor at_frame(std::uint64_t segment, std::uint64_t frame, std::uint64_t generation = 1) {
    return PlayCursor{generation, segment, frame};
}

// Device frames 10..19 carry segment 4's frames 1..10, 20..24 segment 5's frames 1..5; device
// frames 25..29 stay silent; 30..31 carry segment 5's frames 6..7 after that gap.
PlayedRuns two_segments_and_a_gap() {
    PlayedRuns runs;
    for (std::uint64_t i = 0; i < 10; ++i) runs.note(10 + i, at_frame(4, 1 + i));
    for (std::uint64_t i = 0; i < 5; ++i) runs.note(20 + i, at_frame(5, 1 + i));
    runs.note(30, at_frame(5, 6));
    runs.note(31, at_frame(5, 7));
    return runs;
}

TEST(PlayedRuns, ConsecutiveFramesOfASegmentAreOneRun) {
    const PlayedRuns runs = two_segments_and_a_gap();
    // A change of segment and a silent stretch each begin a run; frames of one segment that
    // follow one another do not.
    EXPECT_EQ(runs.size(), 3u);

    struct Case {
        std::uint64_t index;
        std::optional<PlayCursor> cursor;
        std::uint64_t ahead;
        std::optional<std::uint64_t> next_run;
    };
    const Case cases[] = {
        {9, std::nullopt, 0, std::nullopt},
        {10, at_frame(4, 1), 9, 20},
        {19, at_frame(4, 10), 0, 20},
        {20, at_frame(5, 1), 4, 30},
        {24, at_frame(5, 5), 0, 30},
        {27, std::nullopt, 0, std::nullopt},
        {30, at_frame(5, 6), 1, std::nullopt},
        {31, at_frame(5, 7), 0, std::nullopt},
        {32, std::nullopt, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = runs.at(c.index);
        ASSERT_EQ(found.has_value(), c.cursor.has_value()) << c.index;
        if (!found) continue;
        EXPECT_EQ(found->cursor, *c.cursor) << c.index;
        EXPECT_EQ(found->ahead, c.ahead) << c.index;
        EXPECT_EQ(found->next_run, c.next_run) << c.index;
    }
    EXPECT_EQ(runs.next_start(5), 10u);
    EXPECT_EQ(runs.next_start(10), 20u);
    EXPECT_EQ(runs.next_start(27), 30u);
    EXPECT_EQ(runs.next_start(30), std::nullopt);
}

TEST(PlayedRuns, ANewGenerationOrARepeatedFrameBeginsARun) {
    PlayedRuns runs;
    runs.note(0, at_frame(1, 1, 1));
    runs.note(1, at_frame(1, 2, 1));
    runs.note(2, at_frame(1, 3, 2));  // the same segment id after a flush
    runs.note(3, at_frame(1, 3, 2));  // a frame number that does not follow
    EXPECT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs.at(2)->cursor, at_frame(1, 3, 2));
    EXPECT_EQ(runs.at(1)->ahead, 0u);
}

TEST(PlayedRuns, ForgettingAndOverflowDropTheOldestRuns) {
    PlayedRuns runs = two_segments_and_a_gap();
    runs.forget_before(20);  // segment 4's run ends at 19
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_FALSE(runs.at(15));
    EXPECT_EQ(runs.at(22)->cursor, at_frame(5, 3));
    runs.forget_before(22);  // a run still heard stays
    EXPECT_EQ(runs.size(), 2u);

    PlayedRuns small(2);
    small.note(0, at_frame(1, 1));
    small.note(5, at_frame(2, 1));
    small.note(9, at_frame(3, 1));
    EXPECT_EQ(small.size(), 2u);
    EXPECT_FALSE(small.at(0));
    EXPECT_EQ(small.at(5)->cursor, at_frame(2, 1));
    EXPECT_EQ(small.at(9)->cursor, at_frame(3, 1));
}

}  // namespace
}  // namespace vesnel::audio
