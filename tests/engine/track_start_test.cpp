// Opening a track: the decoder's length and the queue's, files that must not be opened, and
// a jump inside a track whose file has gone.

#include <sys/stat.h>

#include "engine_harness.h"
#include "support/temp_dir.h"

namespace vesnel::engine::test {
namespace {

// The container's frame count, less the encoder's delay and padding where the file names them,
// replaces the length the tags gave; a length that the decoding library only estimates from
// the bitrate is none, and the queue keeps its own.
TEST(TrackStart, OnlyACountedLengthReplacesTheQueuesDuration) {
    struct Case {
        const char* file;
        double expected;
    };
    for (const Case c : {Case{"cut-44100-1.flac", 41017 / 44100.0}, Case{"cut-44100-1.mp3", 41017 / 44100.0},
                         Case{"cut-44100-1.m4a", 41017 / 44100.0}, Case{"vbr-no-xing.mp3", 5.0},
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

// A queued file that turns into a FIFO or a link to a device before it is reached: the
// gapless advance skips it at once and plays on; so does a file whose ID3v2 tag holds
// 200,000 frames, which plays. The engine keeps answering, Quit included.
TEST(TrackStart, FilesThatCannotBeReadInBoundedTimeDoNotStallTheEngine) {
    const Tracks& t = Tracks::get();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* skipped;  // the status text, or nullptr when the track plays
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "Skipped b: Invalid argument"},
        {"dev-zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "Skipped b: Invalid argument"},
        {"id3-storm", [](const fs::path& p) { fs::copy_file(fs::path(VESNEL_FIXTURES) / "txxx-200000.mp3", p); },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vesnel::testing::TempDir dir;
        const fs::path b = dir / (std::string("b.") + (c.skipped ? "flac" : "mp3"));
        fs::copy_file(t.b, b);
        Harness h;
        const auto ids = h.add({t.a, b, t.c});
        fs::remove(b);
        c.make(b);
        h.command(cmd::PlayAt{0});
        bool b_heard = false;
        ASSERT_TRUE(pump(h, [&] {
            b_heard = b_heard || h.e->current == ids[1];
            return h.e->current == ids[2];
        }));
        if (c.skipped) {
            EXPECT_EQ(h.e->status_text, c.skipped);
            EXPECT_TRUE(h.e->unplayable.count(ids[1]));
            EXPECT_FALSE(b_heard);
        } else {
            EXPECT_EQ(h.e->status_text, "");
            EXPECT_TRUE(b_heard);
        }
        EXPECT_TRUE(h.e->playing);
        h.command(cmd::Pause{});
        EXPECT_FALSE(h.e->playing);
        EXPECT_FALSE(h.command(cmd::Quit{}));
    }
}

// A Quit waiting behind a track start ends the track's open at once, and no track is blamed:
// however slow an open would be, the engine leaves on time.
TEST(TrackStart, AWaitingQuitGivesUpTheOpen) {
    const Tracks& t = Tracks::get();
    Harness h;
    h.add({t.a, t.b});
    h.send(cmd::PlayAt{1});
    h.send(cmd::Quit{});
    EXPECT_FALSE(h.pass());
    EXPECT_EQ(h.e->status_text, "");
    EXPECT_TRUE(h.e->unplayable.empty());
    EXPECT_FALSE(h.e->decoder);
    ASSERT_FALSE(h.services->saves.empty());
    EXPECT_EQ(h.services->saves.back().current, 1u);
}

// Seeking in a track whose file was deleted while it played reads the open file: no skip.
TEST(TrackStart, SeekInAFileDeletedWhileItPlays) {
    const Tracks& t = Tracks::get();
    vesnel::testing::TempDir dir;
    const fs::path path = dir / "T660.wav";
    for (const bool playing : {true, false}) {
        SCOPED_TRACE(playing);
        fs::copy_file(t.long_a, path);
        Harness h;
        h.add({path, t.a});
        h.command(cmd::PlayAt{0});
        h.pull(4410);
        if (!playing) h.command(cmd::Pause{});
        fs::remove(path);
        h.command(cmd::Seek{5.0});
        EXPECT_EQ(h.e->status_text, "");
        EXPECT_EQ(h.e->current, h.id_at(0));
        EXPECT_EQ(h.e->playing, playing);
        ASSERT_EQ(h.e->segments.size(), 1u);
        EXPECT_EQ(h.e->segments.front().start, 5.0);
        h.command(cmd::Play{});
        EXPECT_TRUE(audible(h.pull(441)));
        h.pass();
        EXPECT_NEAR(h.e->position, 5.01, 1e-9);
        // A later reconnection reopens it too.
        h.control->fire_error();
        h.passes(2);
        EXPECT_EQ(h.e->status_text, "Audio output reconnected.");
        EXPECT_TRUE(audible(h.pull(441)));
    }
}

}  // namespace
}  // namespace vesnel::engine::test
