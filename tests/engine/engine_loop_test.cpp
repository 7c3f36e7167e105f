// Start-up from the saved session, the loop's cadences and the session record.

#include <tuple>

#include "engine_harness.h"

namespace vesnel::engine::test {
namespace {

using namespace std::chrono_literals;

TEST(EngineStartup, SavedQueueWithUnreadablePaths) {
    const Tracks& t = Tracks::get();
    HarnessOptions o;
    o.saved_queue = {t.a, t.missing, t.b};
    o.saved_current = 1;  // names the unreadable path
    o.position = 12.0;
    o.startup_notice = "replaced by the missing-files warning";
    Harness h(std::move(o));
    Engine& e = *h.e;

    ASSERT_EQ(e.queue.size(), 2u);
    EXPECT_EQ(e.queue[0]->id, 1u);  // ids start again at 1, whatever the reader left
    EXPECT_EQ(e.queue[1]->id, 2u);
    EXPECT_EQ(e.current, 1u);
    EXPECT_EQ(e.position, 0.0);
    EXPECT_EQ(e.missing_paths, (std::vector<std::string>{t.missing}));
    EXPECT_EQ(e.status_text, "Some session files are unavailable; they stay saved.");
    EXPECT_FALSE(e.status_is_info);
    EXPECT_EQ(h.control->open_count(), 0u);  // start-up opens no output
    ASSERT_EQ(h.services->cover_requests.size(), 1u);
    EXPECT_EQ(h.services->cover_requests[0].second, 1u);

    ASSERT_EQ(h.snapshots->size(), 1u);
    const EngineSnapshot& first = h.snapshots->front();
    ASSERT_TRUE(first.queue);
    EXPECT_EQ(first.queue->size(), 2u);
    EXPECT_TRUE(first.play_state_changed);
    EXPECT_TRUE(std::holds_alternative<NoCover>(first.cover_update));
    EXPECT_EQ(first.current_index, 0u);
    EXPECT_FALSE(first.playing);
    EXPECT_EQ(first.output_rate, 0u);

    // The unreadable path is written back after the queue's paths.
    h.command(cmd::ToggleMute{});
    h.clock += 5s;
    h.pass();
    ASSERT_EQ(h.services->saves.size(), 1u);
    EXPECT_EQ(h.services->saves[0].queue, (std::vector<std::string>{t.a, t.b, t.missing}));
    EXPECT_EQ(h.services->saves[0].current, 0u);
    EXPECT_TRUE(h.services->saves[0].muted);
}

TEST(EngineStartup, AQueueStillToBeReadIsReadOnceAndRestoredAsAGivenOne) {
    const Tracks& t = Tracks::get();
    int reads = 0;
    HarnessOptions o;
    o.read_saved_queue = [&] {
        ++reads;
        return std::vector<std::string>{t.a, t.missing, t.b};
    };
    o.saved_current = 2;
    Harness h(std::move(o));
    EXPECT_EQ(reads, 1);
    ASSERT_EQ(h.e->queue.size(), 2u);
    EXPECT_EQ(h.e->queue[0]->path, t.a);
    EXPECT_EQ(h.e->queue[1]->path, t.b);
    EXPECT_EQ(h.e->current, h.e->queue[1]->id);
    EXPECT_EQ(h.e->missing_paths, (std::vector<std::string>{t.missing}));
}

TEST(EngineStartup, EverySavedPathUnreadable) {
    const Tracks& t = Tracks::get();
    HarnessOptions o;
    o.saved_queue = {t.missing, t.dir / "gone.flac"};
    o.saved_current = 0;
    o.position = 3.0;
    Harness h(std::move(o));
    EXPECT_TRUE(h.e->queue.empty());
    EXPECT_EQ(h.e->current, std::nullopt);
    EXPECT_EQ(h.e->position, 0.0);
    EXPECT_EQ(h.e->missing_paths.size(), 2u);
    EXPECT_FALSE(h.snapshots->front().current_index);
}

// `n` distinct readable files (links to one fixture), named by their index.
std::vector<std::string> distinct_files(std::size_t n) {
    const fs::path dir = Harness::session_dir() / "restore";
    fs::create_directories(dir);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < n; ++i) {
        paths.push_back(dir / (std::to_string(i) + ".wav"));
        if (!fs::exists(paths.back())) fs::create_hard_link(Tracks::get().a, paths.back());
    }
    return paths;
}

// A saved queue longer than one slice: the current entry comes first, shows in the first
// snapshot and plays at once; the rest fills in a slice a pass, before and after it in saved
// order, with the ids the whole queue would have had, and a save meanwhile keeps what is not
// read yet.
TEST(EngineStartup, ALongSavedQueueRestoresTheCurrentEntryFirstThenTheRestInSlices) {
    const std::size_t n = 3 * kRestoreBatch;
    const std::size_t current = n - 10;
    const std::vector<std::string> saved = distinct_files(n);
    HarnessOptions o;
    o.saved_queue = saved;
    o.saved_current = current;
    o.position = 0.5;
    Harness h(std::move(o));
    Engine& e = *h.e;

    ASSERT_TRUE(e.restore);
    EXPECT_EQ(e.queue.size(), kRestoreBatch + 1);  // the first slice and the current entry after it
    EXPECT_EQ(e.current, current + 1);
    EXPECT_EQ(e.position, 0.5);
    const EngineSnapshot& first = h.snapshots->front();
    ASSERT_TRUE(first.current_entry);
    EXPECT_EQ(first.current_entry->id, current + 1);
    EXPECT_EQ(first.current_index, kRestoreBatch);
    ASSERT_EQ(h.services->cover_requests.size(), 1u);
    EXPECT_EQ(h.services->cover_requests[0].second, current + 1);
    EXPECT_EQ(pass_wait(e), 0ms);

    // A save before the rest is read writes every saved path, in saved order.
    h.services->saves.clear();
    save_session(e);
    ASSERT_EQ(h.services->saves.size(), 1u);
    EXPECT_EQ(h.services->saves[0].queue, saved);
    EXPECT_EQ(h.services->saves[0].current, current);

    h.command(cmd::Play{});
    EXPECT_TRUE(e.playing);
    EXPECT_EQ(e.current, current + 1);
    for (int i = 0; i < 10 && e.restore; ++i) h.pass();
    EXPECT_FALSE(e.restore);
    ASSERT_EQ(e.queue.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(e.queue[i]->id, i + 1) << i;
        ASSERT_EQ(e.queue[i]->path, saved[i]) << i;
    }
    EXPECT_EQ(current_index(e), current);
    EXPECT_TRUE(e.playing);
    EXPECT_EQ(e.shuffle_order.size(), n - 1);  // rebuilt once the whole queue is there
    ASSERT_TRUE(h.last().queue);
    EXPECT_EQ(h.last().queue->size(), n);
}

// The restore's progress rides on the snapshots that are due anyway, at most one every 100 ms:
// a window is not sent a queue per slice. A command still publishes at once, with the queue as
// far as it is restored, and the pass that ends the restore publishes the whole queue.
TEST(EngineStartup, ALongRestoreIsPublishedAtTheSnapshotPaceAndItsEndAtOnce) {
    const std::size_t n = 8 * kRestoreBatch;
    HarnessOptions o;
    o.saved_queue = distinct_files(n);
    o.saved_current = n - 1;
    Harness h(std::move(o));
    ASSERT_EQ(h.snapshots->size(), 1u);

    h.pass();  // a slice, 0 ms later
    EXPECT_EQ(h.snapshots->size(), 1u);
    h.clock += 99ms;
    h.pass();
    EXPECT_EQ(h.snapshots->size(), 1u);
    h.clock += 1ms;
    h.pass();
    ASSERT_EQ(h.snapshots->size(), 2u);
    ASSERT_TRUE(h.last().queue);
    EXPECT_EQ(h.last().queue->size(), h.e->queue.size());

    h.command(cmd::ToggleMute{});
    ASSERT_EQ(h.snapshots->size(), 3u);
    ASSERT_TRUE(h.last().queue);
    EXPECT_EQ(h.last().queue->size(), h.e->queue.size());
    EXPECT_TRUE(h.e->restore);

    for (int i = 0; i < 10 && h.e->restore; ++i) h.pass();
    ASSERT_FALSE(h.e->restore);
    ASSERT_EQ(h.snapshots->size(), 4u);
    ASSERT_TRUE(h.last().queue);
    EXPECT_EQ(h.last().queue->size(), n);
    h.clock += 1s;
    h.pass();
    EXPECT_EQ(h.snapshots->size(), 4u);  // nothing more while nothing plays
}

// A save at any point of the restore writes every saved path in saved order, also once the
// restore has passed the current entry it read out of turn.
TEST(EngineStartup, SavesWhileALongRestoreRunsKeepTheSavedOrder) {
    const std::size_t n = 3 * kRestoreBatch;
    const std::size_t current = kRestoreBatch + kRestoreBatch / 2;
    const std::vector<std::string> saved = distinct_files(n);
    HarnessOptions o;
    o.saved_queue = saved;
    o.saved_current = current;
    Harness h(std::move(o));
    Engine& e = *h.e;
    for (int pass = 0; pass < 20 && e.restore; ++pass) {
        h.services->saves.clear();
        save_session(e);
        ASSERT_EQ(h.services->saves.size(), 1u);
        EXPECT_EQ(h.services->saves[0].queue, saved) << "after pass " << pass;
        EXPECT_EQ(h.services->saves[0].current, current) << "after pass " << pass;
        h.pass();
    }
    EXPECT_FALSE(e.restore);
}

// The same restore with unreadable paths around the current entry and a clear or an add while
// it runs: the missing paths keep their saved order, nothing restored comes after what was added,
// and after a clear nothing comes back.
TEST(EngineStartup, ALongRestoreKeepsTheSavedOrderAroundEditsMadeMeanwhile) {
    const Tracks& t = Tracks::get();
    const std::size_t n = 2 * kRestoreBatch;
    const auto saved = [&] {
        std::vector<std::string> paths = distinct_files(n);
        paths[3] = t.dir / "gone-3.wav";
        paths[n - 2] = t.dir / "gone-last.wav";
        return paths;
    };
    {
        HarnessOptions o;
        o.saved_queue = saved();
        o.saved_current = n - 1;
        Harness h(std::move(o));
        const std::vector<std::uint64_t> added = h.add({t.b, t.c});
        for (int i = 0; i < 10 && h.e->restore; ++i) h.pass();
        ASSERT_FALSE(h.e->restore);
        ASSERT_EQ(h.e->queue.size(), n - 2 + 2);
        EXPECT_EQ(h.e->queue[n - 3]->id, n);  // the current entry, after its unread predecessors
        EXPECT_EQ(h.e->current, n);
        EXPECT_EQ(h.e->queue[n - 2]->id, added[0]);  // what was added comes after the saved queue
        EXPECT_EQ(h.e->queue[n - 1]->id, added[1]);
        EXPECT_EQ(h.e->missing_paths, (std::vector<std::string>{saved()[3], saved()[n - 2]}));
        EXPECT_EQ(h.e->status_text, "Some session files are unavailable; they stay saved.");
    }
    {
        HarnessOptions o;
        o.saved_queue = saved();
        o.saved_current = n - 1;
        Harness h(std::move(o));
        h.command(cmd::ClearQueue{});
        h.passes(3);
        EXPECT_FALSE(h.e->restore);
        EXPECT_TRUE(h.e->queue.empty());
        EXPECT_TRUE(h.e->missing_paths.empty());
    }
}

TEST(EngineStartup, RepairsVolumeAndPosition) {
    struct Case {
        float saved;
        float volume;
        float gain;
    };
    const Case cases[] = {{INFINITY, 0.8f, 0.8f * 0.8f * 0.8f},
                          {NAN, 0.8f, 0.8f * 0.8f * 0.8f},
                          {1.7f, 1.0f, 1.0f},
                          {-0.2f, 0.0f, 0.0f},
                          {0.5f, 0.5f, 0.125f}};
    const Tracks& t = Tracks::get();
    for (const Case& c : cases) {
        HarnessOptions o;
        o.volume = c.saved;
        o.saved_queue = {t.a, t.b};
        o.saved_current = 1;
        o.position = -4.0;
        Harness h(std::move(o));
        EXPECT_EQ(h.e->volume, c.volume) << c.saved;
        EXPECT_EQ(h.e->shared->gain(), c.gain) << c.saved;
        EXPECT_EQ(h.e->current, 2u);
        EXPECT_EQ(h.e->position, 0.0);
    }
    HarnessOptions o;
    o.saved_queue = {t.a, t.long_a};
    o.saved_current = 1;
    o.position = 7.25;
    Harness h(std::move(o));
    EXPECT_EQ(h.e->current, 2u);
    EXPECT_EQ(h.e->position, 7.25);
    EXPECT_FALSE(h.e->playing);
    EXPECT_FALSE(h.e->ended);
}

// A saved position past the current track's end is the end, as for a seek; one that is not
// finite is 0. Play from the end goes on with the next track.
TEST(EngineStartup, SavedPositionIsClampedToTheTrack) {
    const Tracks& t = Tracks::get();
    struct Case {
        double saved;
        double position;
    };
    for (const Case c : {Case{1e308, 20.0}, Case{20.5, 20.0}, Case{19.5, 19.5}, Case{INFINITY, 0.0}}) {
        SCOPED_TRACE(c.saved);
        HarnessOptions o;
        o.saved_queue = {t.a, t.long_a, t.b};
        o.saved_current = 1;
        o.position = c.saved;
        o.durations[t.long_a] = 20.0;
        Harness h(std::move(o));
        EXPECT_EQ(h.e->position, c.position);
        EXPECT_EQ(h.snapshots->front().position, c.position);
    }
    HarnessOptions o;
    o.saved_queue = {t.a, t.long_a, t.b};
    o.saved_current = 1;
    o.position = 1e308;
    o.durations[t.long_a] = 20.0;
    Harness h(std::move(o));
    h.command(cmd::Play{});
    ASSERT_TRUE(pump(h, [&] { return h.e->current == h.id_at(2); }, 2.0));
    EXPECT_TRUE(h.e->playing);
    EXPECT_FALSE(h.e->ended);
    EXPECT_LT(h.e->position, 1.0);
}

TEST(EngineStartup, WallClockSeedIsNanosecondsSince1970PlusOne) {
    const auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const std::uint64_t seed = wall_clock_seed();
    EXPECT_EQ(seed % 100, 1u);  // counted in 100-ns units
    EXPECT_GE(seed, static_cast<std::uint64_t>(before / 100 * 100 + 1));
}

TEST(EngineLoop, IdleLoopWaitsLongAndPublishesOnlyWhenTheStatusExpires) {
    HarnessOptions o;
    o.startup_notice = "Could not read the session";
    Harness h(std::move(o));
    const TimePoint start = h.clock;
    EXPECT_EQ(pass_wait(*h.e), 250ms);
    // Passes of 250 ms each: the notice is cleared on the first pass at or after 8 s.
    for (int i = 1; i <= 40; ++i) {
        h.pass();
        const bool expired = h.clock - start >= 8s;
        EXPECT_EQ(h.e->status_text.empty(), expired) << i;
    }
    ASSERT_EQ(h.snapshots->size(), 2u);  // the first, and the expiry
    EXPECT_EQ(h.snapshots->back().status_text, "");
    EXPECT_TRUE(h.services->saves.empty());  // nothing marked the session dirty
}

// While the queue stays as it was, a save names it by the same revision and hands over none of
// its paths to a writer that keeps their text; any edit of the queue gives a new revision and
// the paths again.
TEST(EngineLoop, ASaveOfAnUnchangedQueueHandsOverNoPaths) {
    const Tracks& t = Tracks::get();
    Harness h;
    h.services->keeps_text = true;
    h.add({t.a, t.b, t.c});
    const auto save = [&] {
        save_session(*h.e);
        return h.services->saves.back();
    };
    const SessionRecord first = save();
    EXPECT_EQ(first.queue, (std::vector<std::string>{t.a, t.b, t.c}));
    h.command(cmd::SetVolume{0.5f});
    const SessionRecord unchanged = save();
    EXPECT_EQ(unchanged.queue_revision, first.queue_revision);
    EXPECT_TRUE(unchanged.queue.empty());
    EXPECT_EQ(unchanged.volume, 0.5f);
    EXPECT_EQ(unchanged.current, 0u);

    const struct {
        const char* edit;
        EngineCommand command;
        std::vector<std::string> queue;
    } edits[] = {
        {"move", cmd::MoveEntry{0, 2}, {t.b, t.c, t.a}},
        {"remove", cmd::RemoveAt{1}, {t.b, t.a}},
        {"add", cmd::AddTracks{{QueueEntry{t.d, "d"}}, false}, {t.b, t.a, t.d}},
        {"clear", cmd::ClearQueue{}, {}},
    };
    std::uint64_t revision = first.queue_revision;
    for (const auto& edit : edits) {
        h.command(edit.command);
        const SessionRecord saved = save();
        EXPECT_NE(saved.queue_revision, revision) << edit.edit;
        EXPECT_EQ(saved.queue, edit.queue) << edit.edit;
        revision = saved.queue_revision;
    }
}

TEST(EngineLoop, SavesEveryFiveSecondsWhilePlayingAndRetriesAFailedSave) {
    const Tracks& t = Tracks::get();
    Harness h;
    h.add({t.long_a}, true);
    ASSERT_TRUE(h.e->playing);
    EXPECT_EQ(pass_wait(*h.e), 20ms);
    for (int i = 0; i < 600; ++i) {  // 12 s of 20 ms passes, with the device pulling
        h.pull(882);
        h.pass();
    }
    EXPECT_EQ(h.services->saves.size(), 2u);
    EXPECT_GT(h.services->saves.back().position, 9.0);
    // A snapshot at least every 100 ms while playing.
    EXPECT_GE(h.snapshots->size(), 115u);

    h.command(cmd::Pause{});
    h.services->save_error = "Could not save session: disk full";
    h.clock += 5s;
    h.pass();
    EXPECT_EQ(h.e->status_text, "Could not save session: disk full");
    EXPECT_TRUE(h.e->session_dirty);
    const std::size_t tries = h.services->saves.size();
    h.services->save_error.reset();
    h.clock += 5s;
    h.pass();
    EXPECT_EQ(h.services->saves.size(), tries + 1);
    EXPECT_FALSE(h.e->session_dirty);
}

TEST(EngineLoop, AJumpOntoAFullRingComesBackSoonForTheFirstFrames) {
    const Tracks& t = Tracks::get();
    Harness h;
    h.add({t.long_a, t.long_b}, true);
    ASSERT_TRUE(h.e->playing);
    EXPECT_EQ(pass_wait(*h.e), 20ms);
    h.command(cmd::Next{});
    // The ring is still full of the first track's frames, stale now: no slot for the new one.
    ASSERT_EQ(h.e->segments.size(), 1u);
    EXPECT_EQ(h.e->segments.front().frames, 0u);
    EXPECT_EQ(pass_wait(*h.e), 2ms);
    EXPECT_FALSE(audible(h.pull(441)));  // the device drops the stale frames
    h.pass();
    EXPECT_GT(h.e->segments.front().frames, 0u);
    EXPECT_EQ(pass_wait(*h.e), 20ms);
    EXPECT_TRUE(audible(h.pull(441)));
}

TEST(EngineLoop, QuitAsTheTenthCommandOfABurst) {
    Harness h;
    for (int i = 0; i < 9; ++i) h.send(cmd::ScanActivity{true});
    h.send(cmd::Quit{});
    h.send(cmd::ScanActivity{true});
    h.send(cmd::SetStatus{"never"});
    EXPECT_FALSE(h.pass());
    EXPECT_EQ(h.e->scan_count, 9u);
    EXPECT_EQ(h.services->saves.size(), 1u);
    EXPECT_EQ(h.e->status_text, "");
    EngineCommand left;
    EXPECT_EQ(h.e->receiver.try_recv(left), RecvStatus::Value);  // still waiting, unhandled
}

TEST(EngineLoop, QuitFromTheWaitSyncsAndSaves) {
    const Tracks& t = Tracks::get();
    Harness h;
    h.add({t.long_a}, true);
    h.pull(22050);  // half a second heard since the last pass
    EXPECT_FALSE(h.command(cmd::Quit{}));
    ASSERT_EQ(h.services->saves.size(), 1u);
    EXPECT_NEAR(h.services->saves[0].position, 0.5, 1e-9);
}

// What a run of commands leaves behind, for comparing two ways of handling it.
struct Outcome {
    std::optional<std::uint64_t> current;
    double position = 0.0;
    bool playing = false;
    bool ended = false;
    bool opened = false;  // the current track is open, its frames on their way
    std::vector<std::uint64_t> history;
    std::vector<std::uint64_t> shuffle_order;
    std::uint64_t rng = 0;
    float volume = 0.0f;
    bool muted = false;
    bool operator==(const Outcome&) const = default;
};

Outcome outcome(const Engine& e) {
    const bool opened = e.decoder && !e.segments.empty() && e.current && e.segments.back().track_id == *e.current;
    return {e.current, e.position, e.playing, e.ended, opened, e.history, e.shuffle_order, e.rng, e.volume, e.muted};
}

// Runs passes until every command sent has been handled and no start is held.
void settle(Harness& h) {
    for (int i = 0; i < 1000 && (h.e->held_start || h.e->receiver.any_waiting([](const EngineCommand&) { return true; }));
         ++i) {
        h.pass();
    }
    ASSERT_FALSE(h.e->held_start);
}

// A burst of commands sent at once ends where the same commands given one by one end, having
// opened only the track it ends on (and started its cover loader only).
TEST(EngineLoop, ABurstEndsWhereTheCommandsOneByOneEndAndOpensOnlyItsLastTrack) {
    const Tracks& t = Tracks::get();
    const std::vector<fs::path> tones{t.a, t.b, t.c, t.d, t.e, t.f};
    const std::vector<fs::path> longs{t.long_a, t.long_b, t.long_a, t.long_b};
    const auto times = [](int n, EngineCommand c) { return std::vector<EngineCommand>(std::size_t(n), c); };
    const auto joined = [](std::vector<std::vector<EngineCommand>> parts) {
        std::vector<EngineCommand> all;
        for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case {
        const char* name;
        bool shuffle;
        RepeatMode repeat;
        std::vector<fs::path> queue;
        std::vector<EngineCommand> commands;
    };
    const Case cases[] = {
        {"two hundred Nexts, repeat all", false, RepeatMode::All, tones, times(200, cmd::Next{})},
        {"Nexts past the end stop, a Play starts the last again", false, RepeatMode::Off, tones,
         joined({times(10, cmd::Next{}), {cmd::Play{}}})},
        {"jumps, seeks and toggles: Previous restarts past 3 s and goes back before", false, RepeatMode::Off, longs,
         {cmd::Next{}, cmd::SeekBy{4.0}, cmd::Previous{}, cmd::Seek{7.0}, cmd::TogglePlayPause{}, cmd::Next{},
          cmd::Previous{}, cmd::SeekBy{2.5}, cmd::TogglePlayPause{}, cmd::Next{}, cmd::SeekFraction{0.5f},
          cmd::Previous{}, cmd::TogglePlayPause{}, cmd::SeekBy{-1.0}}},
        {"shuffle, repeat all: the same order and history", true, RepeatMode::All, tones,
         joined({times(100, cmd::Next{}), times(40, cmd::Previous{}), times(7, cmd::Next{})})},
        {"rows, volume and mute among the jumps", false, RepeatMode::One, tones,
         {cmd::PlayAt{3}, cmd::SetVolume{0.3f}, cmd::Next{}, cmd::ToggleMute{}, cmd::PlayAt{1}, cmd::Pause{},
          cmd::ChangeVolume{0.2f}, cmd::Previous{}, cmd::Previous{}, cmd::PlayAt{5}, cmd::Stop{}, cmd::Previous{}}},
    };
    for (const Case& c : cases) {
        const auto run = [&](bool burst) {
            HarnessOptions o;
            o.shuffle = c.shuffle;
            o.repeat = c.repeat;
            // As the tags give them: a track skipped over is never opened, so never corrects its length.
            for (const fs::path& p : c.queue) o.durations[p] = p == t.long_a || p == t.long_b ? 20.0 : 1.0;
            auto h = std::make_unique<Harness>(std::move(o));
            h->add(c.queue);
            h->command(cmd::PlayAt{0});
            const std::uint64_t opened = h->e->segment_counter;
            const std::size_t covers = h->services->cover_count();
            if (burst) {
                for (const EngineCommand& command : c.commands) h->send(command);
                settle(*h);
            } else {
                for (const EngineCommand& command : c.commands) h->command(command);
            }
            return std::tuple(outcome(*h->e), h->e->segment_counter - opened, h->services->cover_count() - covers);
        };
        const auto [one_by_one, opens_one_by_one, covers_one_by_one] = run(false);
        const auto [burst, opens, covers] = run(true);
        EXPECT_TRUE(burst == one_by_one) << c.name;
        EXPECT_EQ(burst.current, one_by_one.current) << c.name;
        EXPECT_EQ(burst.position, one_by_one.position) << c.name;
        EXPECT_EQ(burst.history, one_by_one.history) << c.name;
        EXPECT_TRUE(burst.opened) << c.name;
        EXPECT_EQ(opens, 1u) << c.name;
        EXPECT_LE(covers, 1u) << c.name;
        // One by one, every start opened its track and every change of track asked for a cover.
        EXPECT_GT(opens_one_by_one, 1u) << c.name;
        EXPECT_GT(covers_one_by_one, covers) << c.name;
    }
}

// A Quit that comes behind a burst saves the track the burst ended on, opening none of them.
TEST(EngineLoop, AQuitBehindABurstSavesWhereItEndedAndOpensNothing) {
    const Tracks& t = Tracks::get();
    HarnessOptions o;
    o.repeat = RepeatMode::All;
    Harness h(std::move(o));
    h.add({t.a, t.b, t.c, t.d, t.e, t.f});
    h.command(cmd::PlayAt{0});
    const std::uint64_t opened = h.e->segment_counter;
    for (int i = 0; i < 500; ++i) h.send(cmd::Next{});
    h.send(cmd::Quit{});
    int passes = 0;
    while (h.pass() && passes < 100) ++passes;
    EXPECT_GT(passes, 1);  // more than one pass's worth of commands
    ASSERT_FALSE(h.services->saves.empty());
    EXPECT_EQ(h.services->saves.back().current, 500u % 6);
    EXPECT_EQ(h.services->saves.back().position, 0.0);
    EXPECT_EQ(h.e->segment_counter, opened);
}

}  // namespace
}  // namespace vesnel::engine::test
