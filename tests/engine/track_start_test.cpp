// Opening a track: the decoder's length and the queue's.

#include "engine_harness.h"

namespace vesnel::engine::test {
namespace {

// The container's frame count replaces the length the tags gave; a length that the decoding
// library only estimates from the bitrate is none, and the queue keeps its own.
TEST(TrackStart, OnlyACountedLengthReplacesTheQueuesDuration) {
    struct Case {
        const char* file;
        double expected;
    };
    for (const Case c : {Case{"cut-44100-1.flac", 41017 / 44100.0}, Case{"vbr-no-xing.mp3", 5.0},
                         Case{"cut-44100-1.aac", 5.0}, Case{"unsized-44100.wav", 5.0}}) {
        SCOPED_TRACE(c.file);
        const fs::path path = fs::path(VESNEL_FIXTURES) / c.file;
        HarnessOptions o;
        o.durations[path] = 5.0;
        Harness h(std::move(o));
        h.add({path});
        h.command(cmd::PlayAt{0});
        ASSERT_EQ(h.e->segments.size(), 1u) << h.e->status_text;
        EXPECT_NEAR(h.e->queue.front()->duration, c.expected, 1e-9);
    }
}

}  // namespace
}  // namespace vesnel::engine::test
