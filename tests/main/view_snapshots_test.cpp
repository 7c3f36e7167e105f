// The window as the snapshot mode renders it: the real PlayerWindow written by the snapshot
// timer's body to a PNG in the build's shots folder (kept for a look by eye), then read back and
// checked by its pixels: the settings page in both themes, and the track's texts with control
// and direction characters.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickItem>
#include <QTest>
#include <QTimer>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <gtest/gtest.h>

#include "engine/records.h"
#include "main/snapshot_applier.h"
#include "main/window_timers.h"
#include "support/quick_harness.h"

namespace vesnel::shell {
namespace {

namespace fs = std::filesystem;

struct Palette {
    QColor background, surface, text, secondary, accent, checked, border;
};

const Palette kDark{QColor(0x12, 0x17, 0x16), QColor(0x1c, 0x24, 0x21), QColor(0xf0, 0xf5, 0xf0),
                    QColor(0xaa, 0xb9, 0xaf), QColor(0xb9, 0xed, 0xc1), QColor(0x29, 0x42, 0x33),
                    QColor(0x34, 0x41, 0x3a)};
const Palette kLight{QColor(0xf6, 0xf8, 0xf6), QColor(0xff, 0xff, 0xff), QColor(0x17, 0x29, 0x1c),
                     QColor(0x52, 0x67, 0x5a), QColor(0x28, 0x6b, 0x3e), QColor(0xdc, 0xf0, 0xe0),
                     QColor(0xdc, 0xe5, 0xdd)};

QRect scene_rect(const QQuickItem* item) {
    const QPointF at = item->mapToScene(QPointF(0, 0));
    return QRect(qRound(at.x()), qRound(at.y()), qRound(item->width()), qRound(item->height()));
}

// Whether any pixel inside `area` has exactly `colour`: the solid core of a glyph's strokes.
bool shows(const QImage& image, QRect area, QColor colour) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) == colour) return true;
        }
    }
    return false;
}

// The window as write_window_snapshot writes it to shots/NAME.png, read back.
QImage written_snapshot(const testing::PlayerWindowHarness& harness, const std::string& name) {
    const fs::path shots = VESNEL_SHOTS;
    fs::create_directories(shots);
    const fs::path shot_path = shots / (name + ".png");
    fs::remove(shot_path);
    testing::QuickHarness::settle();
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(5000);
    QTimer::singleShot(0, [&] { write_window_snapshot(shot_path, harness.handle()); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    return QImage(QString::fromStdString(shot_path.string())).convertToFormat(QImage::Format_RGB32);
}

TEST(SettingsSnapshot, ThePageInBothThemesByThePixelsOfTheWrittenPng) {
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const Palette& p = dark ? kDark : kLight;
        testing::PlayerWindowHarness harness;
        ASSERT_NE(harness.root(), nullptr);
        ui::PlayerWindow w = harness.window();
        w.set_version(QStringLiteral("0.1.0"));
        w.set_dark_mode(dark);
        w.apply_dark_mode();
        w.set_settings_open(true);
        harness.root()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(harness.root()));
        testing::QuickHarness::settle();

        const QImage shot = written_snapshot(harness, std::string("settings-") + (dark ? "dark" : "light"));
        ASSERT_EQ(shot.size(), QSize(460, 660));

        auto at = [&](const char* name) {
            auto* item = harness.root()->findChild<QQuickItem*>(QString::fromLatin1(name));
            if (!item) ADD_FAILURE() << "no item " << name;
            return item ? scene_rect(item) : QRect();
        };
        // The page covers the window: its padding and the empty space right of the title.
        EXPECT_EQ(shot.pixelColor(2, 2), p.background);
        EXPECT_EQ(shot.pixelColor(230, 40), p.background);
        EXPECT_EQ(shot.pixelColor(457, 657), p.background);
        // "Done": a framed button at the header's right end, its label in the primary text colour.
        const QRect done = at("settingsDone");
        EXPECT_EQ(done.right(), 460 - 24 - 8 - 1);
        EXPECT_EQ(shot.pixelColor(done.left() + 3, done.center().y()), p.surface);
        EXPECT_EQ(shot.pixelColor(done.center().x(), done.top()), p.border);
        EXPECT_TRUE(shows(shot, done.adjusted(4, 4, -4, -4), p.text));
        // The theme buttons: the current theme's checked, with the accent border.
        const QRect on = at(dark ? "settingsDark" : "settingsLight");
        const QRect off = at(dark ? "settingsLight" : "settingsDark");
        EXPECT_EQ(shot.pixelColor(on.left() + 3, on.center().y()), p.checked);
        EXPECT_EQ(shot.pixelColor(on.center().x(), on.top()), p.accent);
        EXPECT_EQ(shot.pixelColor(off.left() + 3, off.center().y()), p.surface);
        EXPECT_EQ(shot.pixelColor(off.center().x(), off.top()), p.border);
        EXPECT_NEAR(at("settingsDark").right(), 460 - 24 - 14 - 1, 1);  // clear of the scroll bar
        // The title, the key column of the shortcut table and the headings in their colours.
        EXPECT_TRUE(shows(shot, QRect(24, 24, 120, 32), p.text));
        const QRect table = at("settingsThemeRow").translated(0, 34);
        EXPECT_TRUE(shows(shot, QRect(24, table.top(), 60, 160), p.accent));
        EXPECT_TRUE(shows(shot, QRect(24, 68, 120, 20), p.secondary));  // "APPEARANCE"
    }
}

engine::QueueEntry entry(std::string title, std::string artist, std::string album, std::uint64_t id) {
    engine::QueueEntry e;
    e.path = "/music/" + std::to_string(id) + ".flac";
    e.title = std::move(title);
    e.artist = std::move(artist);
    e.album = std::move(album);
    e.id = id;
    e.duration = 200;
    return e;
}

// The window after a snapshot with these two tracks, the first current, and this status.
QImage shown(const std::array<engine::QueueEntry, 2>& tracks, std::string status, const std::string& name) {
    testing::PlayerWindowHarness harness;
    EXPECT_NE(harness.root(), nullptr);
    if (!harness.root()) return QImage();
    harness.root()->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(harness.root()));
    engine::EngineSnapshot s;
    s.queue = engine::QueueList({std::make_shared<const engine::QueueEntry>(tracks[0]),
                                 std::make_shared<const engine::QueueEntry>(tracks[1])});
    s.current_index = 0;
    s.current_entry = tracks[0];
    s.status_text = std::move(status);
    apply_snapshot(std::move(s), harness.handle());
    return written_snapshot(harness, name);
}

// Whether every pixel inside `area` has `colour`.
bool only(const QImage& image, QRect area, QColor colour) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) != colour) return false;
        }
    }
    return true;
}

// A track's texts from its tags show on one line each, elided inside their column, and each in
// its own direction: a line break in a tag is a space there, and an override in a title turns
// nothing after it.
TEST(TitleSnapshot, TagsWithControlAndDirectionCharactersKeepToTheirOwnLine) {
    const std::string long_title = "Title line one\r\nand line two of a rather long title that goes on and on";
    const QImage broken = shown({entry(long_title, "Artist\nsecond line", "Album\r\nrest", 1),
                                 entry("Row\ttitle\r\nnext", "Row\x0b" "artist", "", 2)},
                                "", "titles-control-characters");
    const QImage spaced = shown({entry("Title line one and line two of a rather long title that goes on and on",
                                       "Artist second line", "Album rest", 1),
                                 entry("Row title next", "Row artist", "", 2)},
                                "", "titles-spaces");
    ASSERT_EQ(broken.size(), QSize(460, 660));
    EXPECT_EQ(broken, spaced) << "a line break draws otherwise than a space";
    // The title's column ends 30 px before the window's right edge: an elided title leaves the
    // rest of the now-playing block blank.
    EXPECT_TRUE(only(broken, QRect(431, 70, 29, 100), kDark.background)) << "the title runs past its column";

    // An override inside a title, as the engine's notice quotes it: what follows the title reads
    // left to right as it would after a plain one.
    const QImage overridden = shown({entry("abc\u202Edef", "Artist", "Album", 1), entry("Other", "", "", 2)},
                                    "Skipped \u2068abc\u202Edef\u2069: Invalid data", "titles-override");
    const QImage plain = shown({entry("abcfed", "Artist", "Album", 1), entry("Other", "", "", 2)},
                               "Skipped abcfed: Invalid data", "titles-override-plain");
    EXPECT_EQ(overridden, plain);

    // A right-to-left title keeps its own direction: drawn from the column's right end.
    const QImage hebrew = shown({entry("\u05e9\u05dc\u05d5\u05dd", "Artist", "Album", 1), entry("Other", "", "", 2)},
                                "", "titles-right-to-left");
    EXPECT_TRUE(shows(hebrew, QRect(330, 95, 100, 30), kDark.text));
    EXPECT_FALSE(shows(hebrew, QRect(138, 95, 150, 30), kDark.text));
}

}  // namespace
}  // namespace vesnel::shell
