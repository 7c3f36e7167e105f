// The snapshot applier and the time text, against the real PlayerWindow (hidden): what each
// snapshot makes of the window's properties, and the posts from the engine's thread.

#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <functional>
#include <cmath>
#include <limits>
#include <thread>
#include <gtest/gtest.h>

#include "main/snapshot_applier.h"
#include "support/quick_harness.h"
#include "ui/player_window.h"
#include "ui/queue_model.h"

namespace vesnel::shell {
namespace {

using testing::QuickHarness;

// format_clock truncates to whole seconds and writes minutes below an hour, hours from 3600 on:
// 3725 is 1 hour, 2 minutes and 5 seconds, so 1:02:05, and 59.999 stays 0:59. Negative, NaN and
// negative infinite input give 0:00. The saturated text is 2^64−1 seconds: 5124095576030431 hours
// make 18446744073709551600 seconds, which leaves 15.
TEST(FormatClock, MinutesBelowAnHourHoursFromOneOn) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},         {67, "1:07"},          {3599, "59:59"},      {3600, "1:00:00"},
        {3725, "1:02:05"},   {10.9, "0:10"},        {59.999, "0:59"},     {360000, "100:00:00"},
        {-5, "0:00"},        {std::nan(""), "0:00"}, {-inf, "0:00"},
        // Saturates at the largest 64-bit count of seconds.
        {1e30, "5124095576030431:00:15"}, {inf, "5124095576030431:00:15"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_clock(c.seconds), c.text) << c.seconds;
}

// Wraps an entry as the shared pointer to a const entry that queues hold.
engine::SharedEntry shared(engine::QueueEntry e) { return std::make_shared<const engine::QueueEntry>(std::move(e)); }

// The path follows the title and the album is always Album; the id defaults to 1, so entries meant
// to be different rows need their own ids.
engine::QueueEntry entry(std::string title, std::string artist, double duration, std::uint64_t id = 1) {
    engine::QueueEntry e;
    e.path = "/music/" + title + ".flac";
    e.title = std::move(title);
    e.artist = std::move(artist);
    e.album = "Album";
    e.id = id;
    e.duration = duration;
    return e;
}

// queue_row rounds a duration up to the next whole second (0.2 gives 0:01, 59.2 gives 1:00) and
// shows an em dash for zero, negative or NaN; an empty artist stays empty, unlike the window's
// Unknown artist further down.
TEST(QueueRows, DurationRoundedUpOrADashArtistAsItIs) {
    const struct {
        double duration;
        const char* text;
    } cases[] = {
        {0, "\u2014"}, {-3, "\u2014"}, {std::nan(""), "\u2014"}, {0.2, "0:01"},
        {59.2, "1:00"}, {60, "1:00"}, {3725, "1:02:05"},
    };
    for (const auto& c : cases) {
        const ui::QueueRowData row = queue_row(entry("T", "", c.duration));
        EXPECT_EQ(row.duration, QString::fromUtf8(c.text)) << c.duration;
        EXPECT_EQ(row.artist, QString());
        EXPECT_EQ(row.title, QStringLiteral("T"));
    }
    const ui::QueueRowData row = queue_row(entry("Ünïcode", "Ärtist", 1));
    EXPECT_EQ(row.title, QStringLiteral("Ünïcode"));
    EXPECT_EQ(row.artist, QStringLiteral("Ärtist"));
}

// The publisher's choice on the engine thread: a snapshot that differs from the last one posted
// only in its position goes to the window only when the time text or the knob changes.
TEST(ChangesWhatShows, APositionOnlySnapshotOnlyForANewSecondAWholePixelOrAnEnd) {
    // The last snapshot posted: a track of 400.5 s playing at half volume; each move below changes
    // only its position.
    engine::EngineSnapshot last;
    last.current_index = 0;
    last.current_entry = entry("T", "A", 400.5);
    last.playing = true;
    last.volume = 0.5f;
    // At 200 pixels a pixel is 400.5/200, about 2 s: 10.2 and 10.5 fall at 5.09 and 5.24, both
    // pixel 5 and both 0:10, so nothing is posted; at 1000 pixels they are 25.5 and 26.2, a new
    // pixel. 400.2 to 400.5 reaches the end pixel; past the end both the pixel and the 6:40 text
    // stay put.
    const struct {
        double from, to;
        int pixels;
        bool posted;
    } moves[] = {
        {10.2, 10.5, 200, false},    // the same second, the same pixel (2 s a pixel)
        {10.2, 10.2, 200, false},    // nothing moved
        {10.9, 11.0, 200, true},     // 0:10 -> 0:11
        {10.2, 10.5, 1000, true},    // a whole pixel within the second
        {10.2, 10.5, 0, true},       // the bar's width unknown
        {0.3, 0.0, 200, true},       // back to 0 (a track restarted without a changed state)
        {400.2, 400.5, 200, true},   // the end
        {400.5, 400.9, 200, false},  // beyond the end: still the end, still 6:40
    };
    for (const auto& m : moves) {
        last.position = m.from;
        engine::EngineSnapshot next = last;
        next.position = m.to;
        // Underruns and output rate differ from last in every row yet never force a post, so
        // changes_what_shows ignores them.
        next.underruns = 7;  // neither shown nor sent to the controls
        next.output_rate = 48000;
        EXPECT_EQ(changes_what_shows(&last, next, m.pixels), m.posted)
            << m.from << " -> " << m.to << " across " << m.pixels;
    }

    // Any other change goes at once, however little the position moved.
    last.position = 10.2;
    // Each change below is made on top of a move from 10.2 to 10.3 s, which at 200 pixels keeps
    // pixel 5 and 0:10, so only the change itself can cause the post.
    const struct {
        const char* change;
        std::function<void(engine::EngineSnapshot&)> make;
    } changes[] = {
        {"queue", [](engine::EngineSnapshot& s) { s.queue.emplace(); }},
        {"no cover", [](engine::EngineSnapshot& s) { s.cover_update = engine::NoCover{}; }},
        {"a cover", [](engine::EngineSnapshot& s) { s.cover_update = engine::CoverImage{1, 1, {0, 0, 0, 0}}; }},
        {"play state", [](engine::EngineSnapshot& s) { s.play_state_changed = true; }},
        {"index", [](engine::EngineSnapshot& s) { s.current_index = 1; }},
        {"no entry", [](engine::EngineSnapshot& s) { s.current_entry.reset(); }},
        {"entry", [](engine::EngineSnapshot& s) { s.current_entry->id = 2; }},
        {"length", [](engine::EngineSnapshot& s) { s.current_entry->duration = 401.0; }},
        {"title", [](engine::EngineSnapshot& s) { s.current_entry->title = "U"; }},
        {"cover url", [](engine::EngineSnapshot& s) { s.cover_url = "file:///c/now-playing.png"; }},
        {"status", [](engine::EngineSnapshot& s) { s.status_text = "Scanning"; }},
        {"info", [](engine::EngineSnapshot& s) { s.status_is_info = true; }},
        {"volume", [](engine::EngineSnapshot& s) { s.volume = 0.55f; }},
        {"playing", [](engine::EngineSnapshot& s) { s.playing = false; }},
        {"ended", [](engine::EngineSnapshot& s) { s.ended = true; }},
        {"muted", [](engine::EngineSnapshot& s) { s.muted = true; }},
        {"shuffle", [](engine::EngineSnapshot& s) { s.shuffle = true; }},
        {"repeat", [](engine::EngineSnapshot& s) { s.repeat = engine::RepeatMode::One; }},
        {"scanning", [](engine::EngineSnapshot& s) { s.scanning = true; }},
    };
    for (const auto& c : changes) {
        engine::EngineSnapshot next = last;
        next.position = 10.3;
        c.make(next);
        EXPECT_TRUE(changes_what_shows(&last, next, 200)) << c.change;
    }
    // With no last snapshot there is nothing to compare against, so the first one is always
    // posted.
    EXPECT_TRUE(changes_what_shows(nullptr, last, 200));  // the first of a run
}

// Fixture over the harness's hidden PlayerWindow; apply hands a snapshot to apply_snapshot at
// once, with no posting, so each expectation can read the result right after it.
class Applier : public ::testing::Test {
protected:
    // Every test reads properties from the root, so a window that failed to load stops the test
    // here.
    void SetUp() override { ASSERT_NE(harness_.root(), nullptr); }

    ui::PlayerWindow window() const { return harness_.window(); }
    ui::PlayerWindowHandle handle() const { return harness_.handle(); }
    QVariant read(const char* name) const { return harness_.root()->property(name); }
    QObject* model() const { return read("queue").value<QObject*>(); }
    void apply(engine::EngineSnapshot s) { apply_snapshot(std::move(s), handle()); }

    // A snapshot holding only a queue of that many entries with ids 1 to rows, so with_queue(0)
    // carries an empty queue rather than none.
    static engine::EngineSnapshot with_queue(std::size_t rows) {
        std::vector<engine::SharedEntry> entries;
        for (std::size_t i = 0; i < rows; ++i) entries.push_back(shared(entry("Track " + std::to_string(i), "A", 60, i + 1)));
        engine::EngineSnapshot s;
        s.queue = engine::QueueList(entries);
        return s;
    }

    testing::PlayerWindowHarness harness_;
};

// Stale title, artist and progress are set first, so the expectations prove that an empty queue
// overwrites them.
TEST_F(Applier, AnEmptyQueueShowsNothingPlaying) {
    window().set_track_title(QStringLiteral("stale"));
    window().set_track_artist(QStringLiteral("stale"));
    window().set_progress(0.5f);
    apply(with_queue(0));
    EXPECT_EQ(read("trackTitle").toString(), QStringLiteral("Nothing playing"));
    EXPECT_EQ(read("trackArtist").toString(), QString());
    EXPECT_EQ(read("trackAlbum").toString(), QString());
    EXPECT_EQ(read("currentIndex").toInt(), -1);
    EXPECT_EQ(read("progress").toDouble(), 0.0);
    EXPECT_EQ(read("positionText").toString(), QStringLiteral("0:00"));
    EXPECT_EQ(read("durationText").toString(), QStringLiteral("0:00"));
    EXPECT_EQ(window().queue_rows(), 0);
}

TEST_F(Applier, TheCurrentEntryGivesTextsTimesAndProgress) {
    engine::EngineSnapshot s;
    s.queue = engine::QueueList({shared(entry("Intro", "", 10.1, 7)), shared(entry("Song", "Band", 200, 8))});
    s.current_index = 0;
    s.current_entry = s.queue->at(0);
    s.position = 5.05;
    s.playing = true;
    s.volume = 0.35f;
    s.muted = true;
    s.shuffle = true;
    s.repeat = engine::RepeatMode::One;
    s.status_text = "Audio output reconnected.";
    s.status_is_info = true;
    s.scanning = true;
    apply(std::move(s));

    EXPECT_EQ(read("trackTitle").toString(), QStringLiteral("Intro"));
    // The window shows Unknown artist for an empty artist, while the queue row keeps it empty, as
    // checked at the end.
    EXPECT_EQ(read("trackArtist").toString(), QStringLiteral("Unknown artist"));
    EXPECT_EQ(read("trackAlbum").toString(), QStringLiteral("Album"));
    EXPECT_EQ(read("currentIndex").toInt(), 0);
    EXPECT_EQ(read("playing").toBool(), true);
    // Progress is position over duration: 5.05 / 10.1 = 0.5.
    EXPECT_FLOAT_EQ(read("progress").toFloat(), float(5.05 / 10.1));
    EXPECT_EQ(read("positionText").toString(), QStringLiteral("0:05"));
    // The position text truncates 5.05 to 0:05, while the 10.1 s length shows as 0:11.
    EXPECT_EQ(read("durationText").toString(), QStringLiteral("0:11"));  // rounded up
    EXPECT_FLOAT_EQ(read("volume").toFloat(), 0.35f);
    EXPECT_TRUE(read("muted").toBool());
    EXPECT_TRUE(read("shuffle").toBool());
    // RepeatMode::One reaches the window as the integer 2.
    EXPECT_EQ(read("repeatMode").toInt(), 2);
    EXPECT_EQ(read("statusText").toString(), QStringLiteral("Audio output reconnected."));
    EXPECT_TRUE(read("statusIsInfo").toBool());
    EXPECT_TRUE(read("scanning").toBool());

    // The row of the same entry keeps its empty artist.
    auto* rows = qobject_cast<ui::QueueModel*>(model());
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->row(0).artist, QString());
    EXPECT_EQ(rows->row(1).artist, QStringLiteral("Band"));
}

// Progress is clamped to 0..1 (250 of 200 gives 1) and a negative position shows 0:00; with a zero
// or NaN duration progress is 0 while the position text still shows 0:10.
TEST_F(Applier, ProgressIsClampedAndAPositionNeverShowsBelowZero) {
    const struct {
        double position;
        double duration;
        float progress;
        const char* position_text;
    } cases[] = {
        {250, 200, 1.0f, "4:10"},  {-3, 200, 0.0f, "0:00"}, {50, 200, 0.25f, "0:50"},
        {10, 0, 0.0f, "0:10"},     {10, std::nan(""), 0.0f, "0:10"},
    };
    for (const auto& c : cases) {
        engine::EngineSnapshot s;
        s.current_index = 0;
        s.current_entry = entry("T", "A", c.duration);
        s.position = c.position;
        apply(std::move(s));
        EXPECT_FLOAT_EQ(read("progress").toFloat(), c.progress) << c.position << " of " << c.duration;
        EXPECT_EQ(read("positionText").toString(), QString::fromLatin1(c.position_text));
    }
}

TEST_F(Applier, ANewQueueKeepsOnlyASelectionThatStillNamesARow) {
    // A selection survives only when 0 <= selected < rows: 2 of 3 rows stays, while 3 and 5 with 3
    // rows name no row and become -1, as does any selection with an empty queue.
    const struct {
        int selected;
        std::size_t rows;
        int after;
    } cases[] = {{5, 3, -1}, {3, 3, -1}, {2, 3, 2}, {0, 0, -1}, {-1, 4, -1}};
    for (const auto& c : cases) {
        window().set_selected_index(c.selected);
        apply(with_queue(c.rows));
        EXPECT_EQ(window().queue_rows(), int(c.rows));
        EXPECT_EQ(window().selected_index(), c.after) << c.selected << " with " << c.rows << " rows";
    }
}

// A snapshot with no queue, unlike one with an empty queue, must leave the model object and even a
// selection past its three rows untouched.
TEST_F(Applier, ASnapshotWithoutAQueueTouchesNoModel) {
    apply(with_queue(3));
    QObject* before = model();
    window().set_selected_index(7);  // stale, and left so until a queue arrives
    engine::EngineSnapshot s;
    s.position = 1;
    apply(std::move(s));
    // Lets posted work run, so a model replaced later than the call itself would still be caught.
    QuickHarness::settle();
    EXPECT_EQ(model(), before);
    EXPECT_EQ(window().selected_index(), 7);
}

// The model follows each new queue in place: only the rows that differ are inserted, removed,
// moved or changed (matched by entry id), never by a reset, and the rows always read as the
// queue does.
TEST_F(Applier, EachQueueIsAppliedToTheSameModelByDifference) {
    // Starts with ids 1 to 3; the steps below edit q in turn, each from the queue the previous
    // step left.
    std::vector<engine::SharedEntry> q;
    for (std::uint64_t id = 1; id <= 3; ++id) q.push_back(shared(entry("T" + std::to_string(id), "A", 60, id)));
    engine::EngineSnapshot first;
    first.queue = engine::QueueList(q);
    apply(std::move(first));
    auto* rows = qobject_cast<ui::QueueModel*>(model());
    ASSERT_NE(rows, nullptr);
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(rows, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);

    // Traced on q: appending ids 4 and 5 gives 1 2 3 4 5 with one insertion; removing row 1 drops
    // id 2 and renumbers from row 1; rotating gives 5 1 3 4, one move renumbered from row 0; a new
    // entry for id 3 with duration 125 changes one row's text; clearing removes all four rows in
    // one signal.
    const struct {
        const char* edit;
        std::function<void(std::vector<engine::SharedEntry>&)> apply;
        int inserted, removed, moved, changed;
        int renumbered_from;  // the first row whose label (its number) is signalled anew; -1 none
    } steps[] = {
        {"a batch appended", [](auto& v) {
             for (std::uint64_t id = 4; id <= 5; ++id) v.push_back(shared(entry("T" + std::to_string(id), "B", 61, id)));
         }, 1, 0, 0, 0, -1},
        {"one removed", [](auto& v) { v.erase(v.begin() + 1); }, 0, 1, 0, 0, 1},
        {"the last moved to the front", [](auto& v) { std::rotate(v.begin(), v.end() - 1, v.end()); }, 0, 0, 1, 0, 0},
        {"a duration corrected", [](auto& v) {
             engine::QueueEntry corrected = *v[2];
             corrected.duration = 125;
             v[2] = shared(corrected);
         }, 0, 0, 0, 1, -1},
        {"nothing", [](auto&) {}, 0, 0, 0, 0, -1},
        {"all cleared", [](auto& v) { v.clear(); }, 0, 1, 0, 0, -1},
    };
    for (const auto& step : steps) {
        // The reset spy is never cleared, so the final check covers every step.
        for (QSignalSpy* spy : {&inserted, &removed, &moved, &changed}) spy->clear();
        step.apply(q);
        engine::EngineSnapshot s;
        s.queue = engine::QueueList(q);
        apply(std::move(s));
        EXPECT_EQ(model(), rows) << step.edit;
        EXPECT_EQ(inserted.count(), step.inserted) << step.edit;
        EXPECT_EQ(removed.count(), step.removed) << step.edit;
        EXPECT_EQ(moved.count(), step.moved) << step.edit;
        int text_changes = 0;
        int renumbered_from = -1;
        for (const QList<QVariant>& signal : changed) {
            // A dataChanged carrying only LabelRole is the renumbering, which must run to the
            // model's last row; any other dataChanged counts as a text change.
            if (signal.at(2).value<QList<int>>() == QList<int>{ui::QueueModel::LabelRole}) {
                renumbered_from = signal.at(0).toModelIndex().row();
                EXPECT_EQ(signal.at(1).toModelIndex().row(), rows->count() - 1) << step.edit;
            } else {
                ++text_changes;
            }
        }
        EXPECT_EQ(text_changes, step.changed) << step.edit;
        EXPECT_EQ(renumbered_from, step.renumbered_from) << step.edit;
        ASSERT_EQ(rows->count(), int(q.size())) << step.edit;
        for (int i = 0; i < rows->count(); ++i) {
            // Rows must match the queue by id and by text, and each label is the 1-based row
            // number.
            EXPECT_EQ(rows->id(i), q[std::size_t(i)]->id) << step.edit << " row " << i;
            EXPECT_EQ(rows->row(i), queue_row(*q[std::size_t(i)])) << step.edit << " row " << i;
            EXPECT_EQ(rows->data(rows->index(i), ui::QueueModel::LabelRole).toString(), QString::number(i + 1))
                << step.edit << " row " << i;
        }
    }
    EXPECT_EQ(resets.count(), 0);
}

// While a track plays the position moves a little with every snapshot; the seek bar is set only
// when that moves it by a whole pixel (or on a start, pause or seek), and the time text when its
// second changes.
TEST_F(Applier, APositionOnlySnapshotChangesTheWindowOnlyWhenAPixelOrTheTimeTextDoes) {
    // Shown and exposed so the seek bar is laid out and its pixel count is known.
    harness_.root()->show();  // laid out as on screen
    ASSERT_TRUE(QTest::qWaitForWindowExposed(harness_.root()));
    const int pixels = window().seek_bar_pixels();
    ASSERT_GT(pixels, 100);
    engine::EngineSnapshot start;
    start.current_index = 0;
    // A length of twice the pixel count makes each pixel two seconds of track.
    start.current_entry = entry("T", "A", 2.0 * pixels);  // two seconds a pixel
    start.playing = true;
    // Marked as a play state change so the start sets progress outright.
    start.play_state_changed = true;
    apply(start);
    QSignalSpy progress_changes(harness_.root(), SIGNAL(progressChanged()));
    QSignalSpy text_changes(harness_.root(), SIGNAL(positionTextChanged()));

    engine::EngineSnapshot s = start;
    s.play_state_changed = false;
    // Steps of 0.1 s from 0.1 to 10.0 s; after each one the shown progress must stay within one
    // pixel of the exact value.
    for (int tenth = 1; tenth <= 100; ++tenth) {  // ten seconds in steps of 0.1 s
        s.position = tenth / 10.0;
        apply(s);
        const double exact = s.position / (2.0 * pixels);
        EXPECT_LT(std::abs(read("progress").toDouble() - exact) * pixels, 1.0) << s.position;
    }
    // Pixels are crossed at 2, 4, 6, 8 and 10 s, hence 5 progress signals; the text changes at
    // each of seconds 1 to 10, hence 10.
    EXPECT_EQ(progress_changes.count(), 5);  // a pixel every two seconds
    EXPECT_EQ(text_changes.count(), 10);

    // Flagged as a play state change, the seek sets the exact progress, although 0.05 s is far
    // less than a pixel.
    s.position = 10.05;  // a seek: shown as it is
    s.play_state_changed = true;
    apply(s);
    EXPECT_FLOAT_EQ(read("progress").toFloat(), float(10.05 / (2.0 * pixels)));
}

// The pixel count the publisher reads on the engine thread follows the bar on show.
TEST_F(Applier, TheSeekBarPixelsFollowTheWindowsWidthItsViewAndTheSettingsPage) {
    harness_.root()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(harness_.root()));
    // The count shared with the publisher, which reads it on the engine thread; once shown it must
    // equal seek_bar_pixels.
    const std::shared_ptr<const std::atomic<int>> shared = window().seek_bar_pixel_count();
    const int full = window().seek_bar_pixels();
    EXPECT_EQ(shared->load(), full);
    ASSERT_GT(full, 100);
    const double ratio = harness_.root()->effectiveDevicePixelRatio();
    harness_.root()->resize(harness_.root()->width() + 100, harness_.root()->height());
    // 100 logical pixels of extra width widen the bar by ceil(100 × ratio) device pixels, for
    // example 150 at a ratio of 1.5.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shared->load() == full + int(std::ceil(100 * ratio)); }))
        << shared->load() << " after " << full;
    // The compact view's bar gives a positive count that differs from the wide one.
    window().set_compact(true);  // the mini player's own bar
    EXPECT_TRUE(QTest::qWaitFor([&] { return shared->load() > 0 && shared->load() != full + int(std::ceil(100 * ratio)); }))
        << shared->load();
    EXPECT_EQ(window().seek_bar_pixels(), shared->load());
    window().set_compact(false);
    // With the settings page open no bar shows, so the count drops to 0; closing it restores a
    // count above the first one, the window being wider now.
    window().set_settings_open(true);  // no bar shows
    EXPECT_TRUE(QTest::qWaitFor([&] { return shared->load() == 0; })) << shared->load();
    window().set_settings_open(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shared->load() > full; })) << shared->load();
}

TEST_F(Applier, TheThreeCoverStates) {
    engine::EngineSnapshot picture;
    // Two pixels of four bytes each, read back below as opaque red and half-transparent blue, so
    // the bytes are taken in RGBA order.
    picture.cover_update = engine::CoverImage{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
    apply(std::move(picture));
    EXPECT_TRUE(read("hasCover").toBool());
    QImage shown = read("coverArt").value<QImage>();
    ASSERT_EQ(shown.size(), QSize(2, 1));
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(255, 0, 0, 255));
    EXPECT_EQ(shown.pixelColor(1, 0), QColor(0, 0, 255, 128));

    // A default snapshot carries no cover update, so the cover stays as it was.
    apply(engine::EngineSnapshot{});  // unchanged
    EXPECT_TRUE(read("hasCover").toBool());
    EXPECT_EQ(read("coverArt").value<QImage>().size(), QSize(2, 1));

    // NoCover, unlike no update at all, clears the picture.
    engine::EngineSnapshot none;
    none.cover_update = engine::NoCover{};
    apply(std::move(none));
    EXPECT_FALSE(read("hasCover").toBool());
    EXPECT_TRUE(read("coverArt").value<QImage>().isNull());
}

// Posted while the UI thread is busy, they join the post that waits: the window ends as if it
// had applied each, the queue and cover of the ones that had them included.
TEST_F(Applier, PostsFromTheEngineThreadAreAppliedInOrderOnTheUiThread) {
    // The publisher posts each snapshot to the UI thread; the engine thread here sends all 50
    // before the UI thread runs any of them.
    WindowPublisher publisher(handle(), nullptr);
    std::thread engine_thread([&] {
        for (int i = 0; i < 50; ++i) {
            engine::EngineSnapshot s;
            s.position = i;
            if (i == 10) s.queue = with_queue(4).queue;
            if (i == 20) s.cover_update = engine::CoverImage{1, 1, {0, 0, 255, 255}};
            publisher.publish(std::move(s));
        }
    });
    engine_thread.join();
    // Joined but not yet settled: the posts are still waiting in the UI thread's queue.
    EXPECT_EQ(read("positionText").toString(), QStringLiteral("0:00"));  // nothing applied yet
    QuickHarness::settle();
    // The last position, 49, shows as 0:49, while the queue from post 10 and the cover from post
    // 20 still land, though later posts carry neither.
    EXPECT_EQ(read("positionText").toString(), QStringLiteral("0:49"));
    EXPECT_EQ(window().queue_rows(), 4);
    EXPECT_TRUE(read("hasCover").toBool());

    // For a window that has gone, a snapshot, applied or posted, sets nothing and breaks nothing.
    const ui::PlayerWindowHandle gone = handle();
    // gone is a handle taken before the window closes; both the direct and the posted path must
    // then set nothing without crashing.
    harness_.close();
    apply_snapshot(with_queue(3), gone);
    publisher.publish(with_queue(3));
    // Settling runs the posted snapshot against the closed window.
    QuickHarness::settle();
}

}  // namespace
}  // namespace vesnel::shell
