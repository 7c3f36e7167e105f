// Opening a track: the decoder's length and the queue's, files that must not be opened, and
// a jump inside a track whose file has gone.

#include <sys/stat.h>

#include <thread>

#include "engine_harness.h"
#include "support/slow_io.h"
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

// A disk that is slow to answer, for the tests below: reads of one file are held until the
// test lets them go. The track starts and advances wait a little for their opens, as the
// engine does, so that the held one goes on while the engine answers.
class SlowDisk {
public:
    static constexpr const char* kPart = "slow-disk-";

    SlowDisk() { vesnel::testing::slow_io::hold_reads(kPart); }
    ~SlowDisk() { vesnel::testing::slow_io::reset(); }
    SlowDisk(const SlowDisk&) = delete;
    SlowDisk& operator=(const SlowDisk&) = delete;

    // A copy of `source` whose reads are held; its title is the file stem.
    fs::path track(const fs::path& source, const std::string& name) {
        const fs::path p = dir_ / (kPart + name + source.extension().string());
        fs::copy_file(source, p);
        return p;
    }
    void release() { vesnel::testing::slow_io::release(); }
    static HarnessOptions options() {
        HarnessOptions o;
        o.open_wait = std::chrono::milliseconds(200);
        return o;
    }

private:
    vesnel::testing::TempDir dir_;
};

// Passes (pulling 10 ms of audio before each) until `done`, for at most 20 s of real time: the
// answers of the open workers come in real time. A pass moves the manual clock by its wait.
template <class Pred>
bool settle(Harness& h, Pred done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        h.pull(441);
        h.pass();
    }
    return true;
}

// A track whose file does not answer yet is opened on a worker while the engine goes on: the
// status says so after a second, and every command acts at once on the next pass. A command
// that starts another track, stops or quits drops the open, whose late answer changes nothing;
// without one, or after a Pause, the track opens once its reads come, and plays (or waits).
TEST(TrackStart, ASlowOpenLeavesTheEngineAnsweringAndTheTrackPlaysOnceItIsOpen) {
    const Tracks& t = Tracks::get();
    struct Case {
        const char* name;
        std::optional<EngineCommand> command;  // during the open
        std::size_t current;                   // the index then current
        bool playing;
        bool ended;
    };
    const Case cases[] = {
        {"nothing", std::nullopt, 1, true, false},  {"Next", cmd::Next{}, 2, true, false},
        {"Previous", cmd::Previous{}, 0, true, false}, {"a row's Play", cmd::PlayAt{2}, 2, true, false},
        {"Stop", cmd::Stop{}, 1, false, true},      {"Pause", cmd::Pause{}, 1, false, false},
        {"Quit", cmd::Quit{}, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlowDisk disk;
        const fs::path slow = disk.track(t.long_a, "b");
        Harness h(SlowDisk::options());
        const auto ids = h.add({t.long_b, slow, t.a});
        h.command(cmd::PlayAt{1});
        ASSERT_TRUE(h.e->opening);
        EXPECT_EQ(h.e->current, ids[1]);
        EXPECT_TRUE(h.last().playing);
        EXPECT_FALSE(h.e->decoder);
        ASSERT_TRUE(settle(h, [&] { return !h.e->status_text.empty(); }));
        EXPECT_EQ(h.last().status_text, "Opening slow-disk-b\u2026");
        EXPECT_TRUE(h.last().status_is_info);
        EXPECT_FALSE(audible(h.pull(441)));

        if (c.command) {
            const bool goes_on = h.command(*c.command);
            EXPECT_EQ(goes_on, !std::holds_alternative<cmd::Quit>(*c.command));
            if (!goes_on) {
                ASSERT_FALSE(h.services->saves.empty());
                EXPECT_EQ(h.services->saves.back().current, 1u);
                disk.release();
                continue;
            }
        }
        const bool dropped = c.current != 1 || c.ended;
        EXPECT_EQ(h.e->opening.has_value(), !dropped);
        if (dropped) {
            // What the command started is under way while the dropped open still waits; its
            // answer, once the reads come, goes to nobody.
            ASSERT_TRUE(settle(h, [&] { return !c.playing || audible(h.pull(441)); }));
            disk.release();
            h.passes(3);
        } else {
            disk.release();
            ASSERT_TRUE(settle(h, [&] { return h.e->decoder != nullptr; }));
        }
        EXPECT_FALSE(h.e->opening);
        EXPECT_EQ(h.e->current, ids[c.current]);
        EXPECT_EQ(h.e->playing, c.playing);
        EXPECT_EQ(h.e->ended, c.ended);
        EXPECT_EQ(h.e->status_text, "");
        EXPECT_TRUE(h.e->unplayable.empty());
        for (const PlaybackSegment& s : h.e->segments) EXPECT_EQ(s.track_id, ids[c.current]);
        EXPECT_EQ(audible(h.pull(441)), c.playing);
        if (std::string(c.name) == "Pause") {
            // The open went on while paused: the ring is filled, and Play sounds at once.
            EXPECT_TRUE(h.e->decoder);
            h.command(cmd::Play{});
            EXPECT_TRUE(audible(h.pull(441)));
        }
    }
}

// An open that reads nothing for 30 s is given up: its track is skipped with the reason and
// the next one plays. Before then it is only slow.
TEST(TrackStart, AnOpenThatReadsNothingForThirtySecondsIsSkipped) {
    const Tracks& t = Tracks::get();
    SlowDisk disk;
    const fs::path slow = disk.track(t.long_a, "b");
    Harness h(SlowDisk::options());
    const auto ids = h.add({slow, t.long_b});
    h.command(cmd::PlayAt{0});
    ASSERT_TRUE(h.e->opening);
    const TimePoint began = h.e->opening->began;
    while (h.clock - began < kOpenStallLimit - std::chrono::milliseconds(100)) h.pass();
    EXPECT_TRUE(h.e->opening);
    EXPECT_EQ(h.e->status_text, "Opening slow-disk-b\u2026");
    ASSERT_TRUE(settle(h, [&] { return h.e->current == ids[1] && h.e->decoder != nullptr; }));
    EXPECT_EQ(h.e->status_text, "Skipped slow-disk-b: Opening the file took too long");
    EXPECT_TRUE(h.e->unplayable.count(ids[0]));
    EXPECT_TRUE(h.e->playing);
    EXPECT_TRUE(audible(h.pull(441)));
    disk.release();
}

// The next track's open that is slow at the seam: the track before plays out of the ring, the
// engine stays playing at its end (not ended), and the slow one follows once it is open, also
// after a converted track, whose converter then ends on zeros.
TEST(TrackStart, AFollowerSlowToOpenFollowsOnceItIsOpen) {
    const Tracks& t = Tracks::get();
    for (const fs::path& first : {t.a, fs::path(VESNEL_FIXTURES) / "cut-48000-1.wav"}) {
        SCOPED_TRACE(first.filename().string());
        SlowDisk disk;
        const fs::path slow = disk.track(t.long_a, "b");
        Harness h(SlowDisk::options());
        const auto ids = h.add({first, slow});
        h.command(cmd::PlayAt{0});
        ASSERT_TRUE(settle(h, [&] { return h.e->opening && h.e->opening->follows; }));
        // The first plays to its end, then silence, while the engine stays playing.
        ASSERT_TRUE(settle(h, [&] { return !audible(h.pull(441)) && !h.e->status_text.empty(); }));
        EXPECT_EQ(h.e->current, ids[0]);
        EXPECT_TRUE(h.e->playing);
        EXPECT_FALSE(h.e->ended);
        EXPECT_EQ(h.e->status_text, "Opening slow-disk-b\u2026");
        disk.release();
        ASSERT_TRUE(settle(h, [&] { return h.e->current == ids[1]; }));
        EXPECT_TRUE(audible(h.pull(441)));
        EXPECT_EQ(h.e->status_text, "");
        EXPECT_TRUE(h.e->playing);
    }
}

}  // namespace
}  // namespace vesnel::engine::test
