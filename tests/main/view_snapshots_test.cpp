// The settings page as the snapshot mode renders it: the real PlayerWindow with the page open,
// written by the snapshot timer's body to a PNG in the build's shots folder (kept for a look
// by eye), then read back and checked by its pixels in both themes.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickItem>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>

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

TEST(SettingsSnapshot, ThePageInBothThemesByThePixelsOfTheWrittenPng) {
    const fs::path shots = VESNEL_SHOTS;
    fs::create_directories(shots);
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

        const fs::path shot_path = shots / (std::string("settings-") + (dark ? "dark" : "light") + ".png");
        fs::remove(shot_path);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        guard.start(5000);
        QTimer::singleShot(0, [&] { write_window_snapshot(shot_path, harness.handle()); });
        ASSERT_EQ(QCoreApplication::exec(), 0);
        const QImage shot(QString::fromStdString(shot_path.string()));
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

}  // namespace
}  // namespace vesnel::shell
