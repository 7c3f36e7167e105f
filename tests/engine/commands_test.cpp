// Command handling on a real decoder and the fake device.

#include <algorithm>

#include "engine_harness.h"

namespace vesnel::engine::test {
namespace {

using namespace std::chrono_literals;

// In these cases, a restart keeps the play state: late in a track, or on the first track without
// repeat all. A move to an earlier track always plays, and on the first track repeat all wraps to
// the last.
TEST(EngineCommands, Previous) {
    struct Case {
        const char* name;
        std::size_t index;
        double position;
        RepeatMode repeat;
        bool playing;
        std::size_t expected_index;
        bool expected_playing;
    };
    const Case cases[] = {
        {"2.9 s on the first, repeat off, paused: restart paused", 0, 2.9, RepeatMode::Off, false, 0, false},
        {"3.1 s on the second, playing: restart", 1, 3.1, RepeatMode::Off, true, 1, true},
        {"3.1 s on the second, repeat all, paused: restart paused", 1, 3.1, RepeatMode::All, false, 1, false},
        {"2.0 s on the first, repeat all: the last plays", 0, 2.0, RepeatMode::All, false, 2, true},
        {"2.0 s on the third, paused: the second plays", 2, 2.0, RepeatMode::One, false, 1, true},
    };
    const Tracks& t = Tracks::get();
    for (const Case& c : cases) {
        HarnessOptions o;
        o.repeat = c.repeat;
        Harness h(std::move(o));
        // The same path sits at indices 0 and 2, so the checks follow the queue index and not the
        // file.
        h.add({t.long_a, t.long_b, t.long_a});
        h.command(cmd::PlayAt{c.index});
        if (!c.playing) h.command(cmd::Pause{});
        // Seeking last, after a pause, sets the exact position that the assertion below compares.
        h.command(cmd::Seek{c.position});
        ASSERT_EQ(h.e->position, c.position) << c.name;
        // Covers are counted just before Previous, so the difference counts only the requests that
        // Previous makes.
        const std::size_t covers = h.services->cover_count();
        h.command(cmd::Previous{});
        EXPECT_EQ(current_index(*h.e), c.expected_index) << c.name;
        EXPECT_EQ(h.e->position, 0.0) << c.name;
        EXPECT_EQ(h.e->playing, c.expected_playing) << c.name;
        // The flag in shared state must mirror the engine's playing field.
        EXPECT_EQ(h.e->shared->paused.load(), !c.expected_playing) << c.name;
        // A restart keeps the cover; another track asks for its own.
        EXPECT_EQ(h.services->cover_count(), covers + (c.expected_index != c.index ? 1 : 0)) << c.name;
    }
}

TEST(EngineCommands, PreviousInShuffleWalksTheHistoryBack) {
    const Tracks& t = Tracks::get();
    HarnessOptions o;
    o.shuffle = true;
    Harness h(std::move(o));
    const auto ids = h.add({t.a, t.b, t.c, t.d});
    h.command(cmd::PlayAt{0});
    // With an empty history Previous restarts the current track and does not move.
    h.command(cmd::Previous{});  // empty history: restart
    EXPECT_EQ(h.e->current, ids[0]);
    h.command(cmd::Next{});
    const std::uint64_t second = *h.e->current;
    h.command(cmd::Next{});
    const std::uint64_t third = *h.e->current;
    // Each Next records the track it leaves, in the order they were left.
    EXPECT_EQ(h.e->history, (std::vector<std::uint64_t>{ids[0], second}));
    h.command(cmd::Previous{});
    EXPECT_EQ(h.e->current, second);
    EXPECT_EQ(h.e->history, (std::vector<std::uint64_t>{ids[0]}));  // `third` is not recorded
    h.command(cmd::Previous{});
    EXPECT_EQ(h.e->current, ids[0]);
    EXPECT_TRUE(h.e->history.empty());
    // The shuffle chose a third track distinct from the second, so walking back really moved
    // between different ids.
    EXPECT_NE(third, second);
}

TEST(EngineCommands, NextAtTheEndStopsAndNextFromPausePlays) {
    const Tracks& t = Tracks::get();
    Harness h;
    const auto ids = h.add({t.a, t.b});
    h.command(cmd::PlayAt{0});
    h.command(cmd::Pause{});
    // Next from a pause moves to the second track and plays it, and the track it left joins the
    // history.
    h.command(cmd::Next{});
    EXPECT_EQ(h.e->current, ids[1]);
    EXPECT_TRUE(h.e->playing);
    EXPECT_EQ(h.e->history, (std::vector<std::uint64_t>{ids[0]}));
    const std::uint64_t generation = h.e->generation;
    // 441 frames at 44100 Hz are 0.01 s; together with a pass they let the second track get under
    // way before Next is tried at the end.
    h.pull(441);
    h.pass();
    // Next on the last entry with the default repeat stops. The generation rises to flush the
    // ring, segments are cleared and the position returns to 0, while the last entry stays
    // current.
    h.command(cmd::Next{});
    EXPECT_GT(h.e->generation, generation);  // flushed
    EXPECT_FALSE(h.e->playing);
    EXPECT_TRUE(h.e->ended);
    EXPECT_EQ(h.e->position, 0.0);
    EXPECT_EQ(h.e->current, ids[1]);
    EXPECT_TRUE(h.e->segments.empty());
    EXPECT_FALSE(audible(h.pull(441)));
    EXPECT_TRUE(h.last().play_state_changed);
    // Play after a stop starts again from 0.
    h.command(cmd::Play{});
    EXPECT_TRUE(h.e->playing);
    ASSERT_FALSE(h.e->segments.empty());
    EXPECT_EQ(h.e->segments.front().start, 0.0);
    EXPECT_FALSE(h.e->shared->paused.load());
    // The ring was still full of the stopped track's frames: the device drops them as stale,
    // and the next pass fills it.
    h.pull(441);
    h.pass();
    EXPECT_TRUE(audible(h.pull(441)));
}

TEST(EngineCommands, PlayResumesInPlaceWithoutReopening) {
    const Tracks& t = Tracks::get();
    Harness h;
    h.add({t.long_a});
    h.command(cmd::Play{});  // idle, no session: opens the first entry
    ASSERT_TRUE(h.e->playing);
    // 4410 frames at 44100 Hz are exactly 0.1 s, which is why the position reads 0.1 after the
    // pause.
    h.pull(4410);
    h.command(cmd::Pause{});
    const std::uint64_t generation = h.e->generation;
    const std::uint64_t segment = h.e->segments.front().id;
    EXPECT_FALSE(audible(h.pull(441)));
    EXPECT_NEAR(h.e->position, 0.1, 1e-9);
    h.command(cmd::Play{});
    // An unchanged generation and segment id show that Play resumed the same session without
    // flushing or reopening it.
    EXPECT_EQ(h.e->generation, generation);
    EXPECT_EQ(h.e->segments.front().id, segment);
    EXPECT_TRUE(audible(h.pull(441)));
    h.pass();
    // Another 441 frames, counted by the pass, add 0.01 s and give 0.11.
    EXPECT_NEAR(h.e->position, 0.11, 1e-9);
}

TEST(EngineCommands, SeekClamps) {
    struct Case {
        const char* name;
        EngineCommand command;
        bool known_duration;
        double expected;
    };
    const Case cases[] = {
        {"negative", cmd::Seek{-5.0}, true, 0.0},
        {"beyond the duration", cmd::Seek{10000.0}, true, 200.0},
        {"unknown duration has no bound", cmd::Seek{7.5}, false, 7.5},
        {"not a number is ignored", cmd::Seek{NAN}, true, 1.0},
        {"infinite is ignored", cmd::Seek{INFINITY}, true, 1.0},
        {"fraction above 1", cmd::SeekFraction{1.5f}, true, 200.0},
        {"fraction of an unknown duration", cmd::SeekFraction{0.5f}, false, 0.0},
        {"fraction not a number", cmd::SeekFraction{NAN}, true, 1.0},
        {"by a delta", cmd::SeekBy{5.0}, true, 6.0},
    };
    const Tracks& t = Tracks::get();
    for (const Case& c : cases) {
        HarnessOptions o;
        // Without a device the start stops before opening, so the clamped start is visible as is.
        o.device.reset();
        // A known duration of 200 s sets the upper bound; without one, Seek is bounded only below
        // by 0.
        if (c.known_duration) o.durations[t.long_a] = 200.0;
        o.saved_queue = {t.long_a};
        o.saved_current = 0;
        // Starting at 1.0 means an ignored command leaves 1.0, and SeekBy{5} lands on 6.0.
        o.position = 1.0;
        Harness h(std::move(o));
        h.command(c.command);
        EXPECT_EQ(h.e->position, c.expected) << c.name;
        // The restored queue's ids start at 1, so the single entry keeps id 1 as current whatever
        // the seek did.
        EXPECT_EQ(h.e->current, 1u) << c.name;
    }
    // A default harness has an empty queue, so there is nothing to seek.
    Harness h;  // no current track: ignored
    h.command(cmd::Seek{3.0});
    EXPECT_EQ(h.e->position, 0.0);
}

TEST(EngineCommands, VolumeAndMute) {
    struct Case {
        const char* name;
        float volume;
        bool muted;
        EngineCommand command;
        float expected_volume;
        bool expected_muted;
    };
    const Case cases[] = {
        {"set", 0.8f, false, cmd::SetVolume{0.5f}, 0.5f, false},
        {"set while muted unmutes", 0.8f, true, cmd::SetVolume{0.3f}, 0.3f, false},
        {"set 0 while muted stays muted", 0.8f, true, cmd::SetVolume{0.0f}, 0.0f, true},
        {"not a number", 0.8f, false, cmd::SetVolume{NAN}, 0.8f, false},
        {"above 1", 0.8f, false, cmd::SetVolume{1.5f}, 1.0f, false},
        {"change up to the top", 0.98f, false, cmd::ChangeVolume{0.05f}, 1.0f, false},
        {"change below 0", 0.02f, false, cmd::ChangeVolume{-0.05f}, 0.0f, false},
        {"toggle mute keeps the volume", 0.6f, false, cmd::ToggleMute{}, 0.6f, true},
    };
    for (const Case& c : cases) {
        Harness h;
        // The volume is set first and mute toggled afterwards, so each case starts from a known
        // volume and mute state.
        h.command(cmd::SetVolume{c.volume});
        if (c.muted) h.command(cmd::ToggleMute{});
        h.command(c.command);
        EXPECT_EQ(h.e->volume, c.expected_volume) << c.name;
        // Gain is the cube of the volume and stays so while muted: mute is held in its own flag
        // instead of zeroing the gain.
        EXPECT_EQ(h.e->shared->gain(), c.expected_volume * c.expected_volume * c.expected_volume) << c.name;
        EXPECT_EQ(h.e->muted, c.expected_muted) << c.name;
        EXPECT_EQ(h.e->shared->muted.load(), c.expected_muted) << c.name;
    }
    Harness h;
    h.command(cmd::SetVolume{0.5f});
    // For example, 0.5 cubed is 0.125.
    EXPECT_EQ(h.e->shared->gain(), 0.125f);
}

TEST(EngineCommands, RemoveAt) {
    const Tracks& t = Tracks::get();
    {  // the current last entry while playing: the one before plays from 0
        Harness h;
        const auto ids = h.add({t.a, t.b, t.c});
        // Playing the last entry and pulling 0.1 s of frames makes it sound before it is removed.
        h.command(cmd::PlayAt{2});
        h.pull(4410);
        h.command(cmd::RemoveAt{2});
        EXPECT_EQ(h.e->current, ids[1]);
        EXPECT_TRUE(h.e->playing);
        EXPECT_EQ(h.e->position, 0.0);
        EXPECT_EQ(h.e->segments.front().track_id, ids[1]);
        EXPECT_EQ(h.e->segments.front().start, 0.0);
        // The history keeps only ids[0].
        EXPECT_EQ(h.e->history, (std::vector<std::uint64_t>{ids[0]}));  // the removed id left it
    }
    {  // the only entry: nothing current, stopped, the cover cleared
        Harness h;
        h.add({t.a});
        h.command(cmd::PlayAt{0});
        // A cover is loaded for the current entry, so its removal visibly clears the cover to
        // NoCover.
        h.command(cmd::CoverArtLoaded{CoverImage{1, 1, {1, 2, 3, 4}}, h.id_at(0)});
        h.command(cmd::RemoveAt{0});
        EXPECT_EQ(h.e->current, std::nullopt);
        EXPECT_FALSE(h.e->playing);
        EXPECT_TRUE(h.e->ended);
        EXPECT_EQ(h.e->position, 0.0);
        EXPECT_TRUE(std::holds_alternative<NoCover>(h.last().cover_update));
        EXPECT_EQ(h.last().cover_url, std::nullopt);
        EXPECT_EQ(h.last().current_index, std::nullopt);
    }
    {  // an entry before the current one: the same id, one index lower, still playing on
        Harness h;
        const auto ids = h.add({t.a, t.b, t.c});
        h.command(cmd::PlayAt{2});
        // Removing an entry before the current one must not flush playback, so the generation has
        // to stay the same.
        const std::uint64_t generation = h.e->generation;
        h.command(cmd::RemoveAt{0});
        EXPECT_EQ(h.e->current, ids[2]);
        EXPECT_EQ(h.last().current_index, 1u);
        EXPECT_EQ(h.e->generation, generation);
        h.command(cmd::RemoveAt{5});  // out of range: ignored, but a snapshot follows
        EXPECT_EQ(h.e->queue.size(), 2u);
    }
}

TEST(EngineCommands, MoveEntry) {
    const Tracks& t = Tracks::get();
    {
        Harness h;
        const auto ids = h.add({t.a, t.b, t.c, t.d, t.e, t.f});
        const std::size_t snapshots = h.snapshots->size();
        // Moving an entry onto itself, and targeting 6 in a queue of six, both change nothing.
        // Each still sends a snapshot, but without a queue copy.
        h.command(cmd::MoveEntry{2, 2});
        h.command(cmd::MoveEntry{0, 6});
        EXPECT_FALSE(h.last().queue);  // nothing moved: no queue copy
        EXPECT_EQ(h.snapshots->size(), snapshots + 2);
        // Moving the first entry to 5 puts it at the back, and ids[1] shifts to the front.
        h.command(cmd::MoveEntry{0, 5});
        ASSERT_TRUE(h.last().queue);
        EXPECT_EQ(h.e->queue.back()->id, ids[0]);
        EXPECT_EQ(h.e->queue.front()->id, ids[1]);
    }
    {  // the current entry, with its follower already opened behind it
        Harness h;
        const auto ids = h.add({t.a, t.b, t.c});
        h.command(cmd::PlayAt{0});
        // Pumps until the follower has been opened as a second segment behind the current one.
        ASSERT_TRUE(pump(h, [&] { return h.e->segments.size() == 2; }));
        ASSERT_EQ(h.e->segments.back().track_id, ids[1]);
        const double position = h.e->position;
        h.command(cmd::MoveEntry{2, 1});  // a, c, b
        EXPECT_EQ(h.e->current, ids[0]);
        EXPECT_EQ(current_index(*h.e), 0u);
        // The current track keeps its id, index and position, and its front segment starts at the
        // position before the move.
        EXPECT_EQ(h.e->position, position);
        ASSERT_FALSE(h.e->segments.empty());
        EXPECT_EQ(h.e->segments.front().track_id, ids[0]);
        EXPECT_EQ(h.e->segments.front().start, position);
        ASSERT_TRUE(pump(h, [&] { return h.e->segments.size() == 2; }));
        EXPECT_EQ(h.e->segments.back().track_id, ids[2]);  // chosen in the new order
    }
}

// With the follower already open, toggling shuffle flushes: the generation rises, and only the
// current segment remains, starting from the old position.
TEST(EngineCommands, ToggleShuffleWithTheFollowerOpened) {
    const Tracks& t = Tracks::get();
    Harness h;
    const auto ids = h.add({t.a, t.b, t.c, t.d, t.e, t.f});
    h.command(cmd::PlayAt{0});
    ASSERT_TRUE(pump(h, [&] { return h.e->segments.size() == 2; }));
    const double position = h.e->position;
    const std::uint64_t generation = h.e->generation;
    h.command(cmd::ToggleShuffle{});
    EXPECT_TRUE(h.e->shuffle);
    EXPECT_GT(h.e->generation, generation);
    ASSERT_EQ(h.e->segments.size(), 1u);
    EXPECT_EQ(h.e->segments.front().track_id, ids[0]);
    EXPECT_EQ(h.e->segments.front().start, position);
    // The shuffle order holds the other five entries and never the current one.
    EXPECT_EQ(h.e->shuffle_order.size(), 5u);
    EXPECT_EQ(std::count(h.e->shuffle_order.begin(), h.e->shuffle_order.end(), ids[0]), 0);
    // Its last element is the one opened next as the follower.
    const std::uint64_t expected_next = h.e->shuffle_order.back();
    ASSERT_TRUE(pump(h, [&] { return h.e->segments.size() == 2; }));
    EXPECT_EQ(h.e->segments.back().track_id, expected_next);
}

TEST(EngineCommands, AddTracks) {
    const Tracks& t = Tracks::get();
    {  // into an empty queue: the first becomes current, not playing, with its cover requested
        Harness h;
        const auto ids = h.add({t.a, t.b});
        // Entry ids are handed out from 1 in the order of addition.
        EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));
        EXPECT_EQ(h.e->current, 1u);
        EXPECT_FALSE(h.e->playing);
        EXPECT_EQ(h.e->position, 0.0);
        EXPECT_EQ(h.services->cover_count(), 1u);
        // Adding only selects a track: no decoder is opened until something plays.
        EXPECT_EQ(h.control->open_count(), 0u);
        ASSERT_TRUE(h.last().queue);
        h.command(cmd::AddTracks{{}, true});  // empty with play_first: no PlayAt
        EXPECT_FALSE(h.e->playing);
        // A scan that reports no activity changes nothing, so the snapshot carries no queue copy.
        h.command(cmd::ScanActivity{false});
        EXPECT_FALSE(h.last().queue);  // no change, no copy
    }
    {  // while the last track has been fully decoded and is still sounding
        Harness h;
        const auto ids = h.add({t.a});
        h.command(cmd::PlayAt{0});
        // The decoder is dropped once the only track has been fully decoded, while its frames
        // still play.
        ASSERT_TRUE(pump(h, [&] { return !h.e->decoder; }));
        ASSERT_TRUE(h.e->playing);
        const double position = h.e->position;
        // Adding a track opens a decoder for it as a follower, and the sounding front segment is
        // left unchanged.
        const auto added = h.add({t.b});
        ASSERT_TRUE(h.e->decoder);
        EXPECT_EQ(h.e->segments.front().track_id, ids[0]);
        EXPECT_EQ(h.e->segments.front().start, position);
        ASSERT_TRUE(pump(h, [&] { return h.e->current == added[0]; }, 3.0));
        EXPECT_TRUE(h.e->playing);
    }
}

TEST(EngineCommands, UnplayableTracksAreSkipped) {
    const Tracks& t = Tracks::get();
    {
        Harness h;
        const auto ids = h.add({t.broken, t.a});
        h.command(cmd::PlayAt{0});
        // PlayAt on a broken track moves on to the next playable entry within the same command and
        // starts it from 0.
        EXPECT_EQ(h.e->current, ids[1]);
        EXPECT_EQ(h.e->position, 0.0);
        EXPECT_TRUE(h.e->playing);
        EXPECT_TRUE(h.e->unplayable.contains(ids[0]));
        // The status starts with "Skipped", the title and a colon. The size check ensures that
        // some error text follows.
        EXPECT_EQ(h.e->status_text.rfind("Skipped broken: ", 0), 0u) << h.e->status_text;
        EXPECT_GT(h.e->status_text.size(), std::string("Skipped broken: ").size());
        EXPECT_TRUE(h.e->history.empty());  // the failed id is not recorded
        // PlayAt takes the mark off and tries again.
        h.command(cmd::PlayAt{0});
        EXPECT_EQ(h.e->current, ids[1]);
    }
    {  // every entry unplayable: one attempt each, ended, the requested entry current
        Harness h;
        cmd::AddTracks add;
        add.entries = {QueueEntry{t.missing, "Gone"}, QueueEntry{t.broken, "Broken"}};
        h.command(std::move(add));
        // Every entry fails: each is tried once, playback ends, and the requested entry stays
        // current.
        h.command(cmd::PlayAt{0});
        EXPECT_EQ(h.e->current, h.id_at(0));
        EXPECT_FALSE(h.e->playing);
        EXPECT_TRUE(h.e->ended);
        EXPECT_EQ(h.e->unplayable.size(), 2u);
        // The status names the last entry tried, Broken.
        EXPECT_EQ(h.e->status_text.rfind("Skipped Broken: ", 0), 0u) << h.e->status_text;
    }
    {  // the title kept to one line and to its own direction: the error text after it reads on
        Harness h;
        cmd::AddTracks add;
        // The title holds a CR LF pair and a right-to-left override.
        add.entries = {QueueEntry{t.broken, "Line\r\nbreak \u202Eturned"}, QueueEntry{t.a, "A"}};
        h.command(std::move(add));
        h.command(cmd::PlayAt{0});
        // The CR LF pair became a single space. The title sits between U+2068 and U+2069, so its
        // override stays inside the title and the error text after it reads normally.
        EXPECT_EQ(h.e->status_text.rfind("Skipped \u2068Line break \u202Eturned\u2069: ", 0), 0u) << h.e->status_text;
    }
}

TEST(EngineCommands, ClearQueueForgetsTheMissingPaths) {
    const Tracks& t = Tracks::get();
    HarnessOptions o;
    // The saved queue includes a missing path that the cleared queue must also drop from the saved
    // session.
    o.saved_queue = {t.a, t.missing};
    Harness h(std::move(o));
    h.command(cmd::PlayAt{0});
    h.command(cmd::ClearQueue{});
    EXPECT_TRUE(h.e->queue.empty());
    EXPECT_EQ(h.e->current, std::nullopt);
    EXPECT_TRUE(h.e->ended);
    // Advancing the clock 5 s and running a pass lets the engine write a save, which must hold no
    // queue and no current entry.
    h.clock += 5s;
    h.pass();
    ASSERT_FALSE(h.services->saves.empty());
    EXPECT_TRUE(h.services->saves.back().queue.empty());
    EXPECT_EQ(h.services->saves.back().current, std::nullopt);
}

TEST(EngineCommands, CoverArt) {
    const Tracks& t = Tracks::get();
    Harness h;
    const auto ids = h.add({t.a, t.b});
    const CoverImage cover{2, 1, {255, 0, 0, 255, 0, 255, 0, 128}};
    // Nothing is saved for a stale cover, and the snapshot reports the cover unchanged.
    h.command(cmd::CoverArtLoaded{cover, ids[1]});  // stale
    EXPECT_TRUE(h.services->art_saves.empty());
    EXPECT_TRUE(std::holds_alternative<CoverUnchanged>(h.last().cover_update));

    // The cover now belongs to the current entry, so it is shown, saved and given a URL.
    h.command(cmd::CoverArtLoaded{cover, ids[0]});
    ASSERT_TRUE(std::holds_alternative<CoverImage>(h.last().cover_update));
    EXPECT_EQ(std::get<CoverImage>(h.last().cover_update).width, 2u);
    // The shell writes the picture beside the session file; its URL is what the shell gave back.
    ASSERT_EQ(h.services->art_saves.size(), 1u);
    EXPECT_EQ(h.services->art_saves[0].first, cover);
    EXPECT_EQ(h.services->art_saves[0].second, Harness::session_dir() / "session.toml");
    ASSERT_TRUE(h.last().cover_url);
    EXPECT_EQ(*h.last().cover_url, FakeServices::kArtUrl);
    // An unrelated command yields one snapshot that leaves the cover unchanged and repeats the URL
    // of the snapshot before it.
    h.command(cmd::ScanActivity{true});
    EXPECT_TRUE(std::holds_alternative<CoverUnchanged>(h.last().cover_update));  // exactly one snapshot
    EXPECT_EQ(h.last().cover_url, h.snapshots->at(h.snapshots->size() - 2).cover_url);

    // No image for the current entry clears the cover and drops its URL.
    h.command(cmd::CoverArtLoaded{std::nullopt, ids[0]});
    EXPECT_TRUE(std::holds_alternative<NoCover>(h.last().cover_update));
    EXPECT_EQ(h.last().cover_url, std::nullopt);
}

TEST(EngineCommands, ViewAndScanBookkeeping) {
    struct Case {
        float width, height;
        bool compact;
        bool stored;
    };
    // In these cases the size is stored only for a non-compact view of at least 400 by 580: 399
    // wide, 579 high, NaN and compact are all rejected.
    const Case cases[] = {{399, 700, false, false}, {400, 580, false, true}, {NAN, 700, false, false},
                          {500, 579, false, false}, {900, 900, true, false}};
    for (const Case& c : cases) {
        Harness h;
        // The first flag makes the view compact before the size arrives.
        if (c.compact) h.command(cmd::SetViewFlags{true, false, false, false});
        h.command(cmd::WindowSize{c.width, c.height});
        EXPECT_EQ(h.e->width == c.width && h.e->height == c.height, c.stored) << c.width << "x" << c.height;
    }
    Harness h;
    EXPECT_EQ(h.e->dark_mode, std::nullopt);
    h.command(cmd::ScanActivity{false});
    // Reporting the end of a scan with none running leaves the count at 0.
    EXPECT_EQ(h.e->scan_count, 0u);
    h.command(cmd::ScanActivity{true});
    EXPECT_TRUE(h.last().scanning);
    h.command(cmd::SetViewFlags{false, true, true, false});
    // Setting the view flags turns dark_mode from unset into a set value.
    EXPECT_EQ(h.e->dark_mode, false);
    h.command(cmd::SetStatus{"Skipped 3 files"});
    EXPECT_EQ(h.last().status_text, "Skipped 3 files");
    // Text given through SetStatus is not flagged as info.
    EXPECT_FALSE(h.last().status_is_info);
}

}  // namespace
}  // namespace vesnel::engine::test
