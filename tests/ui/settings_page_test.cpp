// The settings page on the real PlayerWindow: the header and the scrolling column, the theme
// buttons and what they invoke, "Done", the shortcut table's texts, the about texts, the
// auto-float option that is never offered (and its switch, tested on its own), and the shield
// that keeps the pointer from the view underneath.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/quick_harness.h"
#include "ui/player_window.h"
#include "ui/queue_model.h"

namespace vesnel::testing {
namespace {

class SettingsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(window_, nullptr);
        ui::PlayerWindow w = harness_.window();
        w.set_version(QStringLiteral("0.1.0"));
        w.on_set_view_mode([this](bool dark, bool compact, bool pinned, bool auto_float) {
            calls_.push_back("view " + view_flags(dark, compact, pinned, auto_float));
        });
        w.on_action([this](const QString& key) { calls_.push_back("action " + key.toStdString()); });
        w.on_set_volume([this](float) { calls_.push_back("volume"); });
        w.apply_dark_mode();
        w.set_settings_open(true);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        QuickHarness::settle();
    }

    void resize(int width, int height) { resize_shown(window_, QSize(width, height)); }
    QQuickItem* find(const char* name) const {
        return window_->findChild<QQuickItem*>(QString::fromLatin1(name));
    }
    QQuickItem* item(const char* name) const {
        QQuickItem* found = find(name);
        if (!found) ADD_FAILURE() << "no item " << name;
        return found;
    }
    QRect geometry(QQuickItem* i) const {
        const QPointF at = i->mapToScene(QPointF(0, 0));
        return QRect(qRound(at.x()), qRound(at.y()), qRound(i->width()), qRound(i->height()));
    }
    void click(const char* name) {
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre_of(item(name)));
        QuickHarness::settle();
    }
    // The texts of the shortcut table, in the order its cells are laid out.
    std::vector<QQuickItem*> shortcut_cells() const {
        std::vector<QQuickItem*> cells;
        QQuickItem* table = nullptr;
        for (QQuickItem* i : window_->findChildren<QQuickItem*>()) {
            if (QString::fromLatin1(i->metaObject()->className()).startsWith(QStringLiteral("ShortcutTable_"))) table = i;
        }
        if (!table) {
            ADD_FAILURE() << "no shortcut table";
            return cells;
        }
        for (QQuickItem* child : table->childItems()) {
            if (child->property("text").isValid()) cells.push_back(child);
        }
        return cells;
    }

    PlayerWindowHarness harness_;
    QQuickWindow* window_ = harness_.root();
    std::vector<std::string> calls_;
};

TEST_F(SettingsPageTest, TheShortcutTableShowsItsThirtyTwoTextsInOrderKeysInTheAccentColour) {
    const char* const expected[] = {
        "Space", "Play / pause", "F1 / F2", "Previous / next",
        "\u2190 / \u2192", "Seek 5 seconds", "+ / \u2212", "Volume",
        "M", "Mute", "X", "Stop",
        "S", "Shuffle", "R", "Cycle repeat",
        "Ctrl+O", "Add files", "Ctrl+Shift+O", "Add folder",
        "\u2191 / \u2193", "Select track", "Enter", "Play",
        "Delete", "Remove", "Ctrl+Delete", "Clear queue",
        "Alt+\u2191 / \u2193", "Reorder", "Mini + wheel", "Volume",
    };
    const std::vector<QQuickItem*> cells = shortcut_cells();
    ASSERT_EQ(cells.size(), std::size(expected));
    for (int width : {460, 400, 1200}) {
        resize(width, 660);
        for (size_t i = 0; i < cells.size(); ++i) {
            const int row = int(i) / 4, column = int(i) % 4;
            SCOPED_TRACE(std::string(expected[i]) + " at width " + std::to_string(width));
            EXPECT_EQ(cells[i]->property("text").toString(), QString::fromUtf8(expected[i]));
            // Four to a grid row at every width: same top as its row's first cell, right of the
            // cell before it.
            const QRect at = geometry(cells[i]);
            EXPECT_EQ(at.top(), geometry(cells[size_t(row * 4)]).top());
            if (column > 0) {
                EXPECT_GE(at.left(), geometry(cells[i - 1]).left() + geometry(cells[i - 1]).width() + 12);
            }
            if (row > 0) {
                EXPECT_GE(at.top(), geometry(cells[size_t((row - 1) * 4)]).bottom() + 5);
            }
        }
    }
    ui::PlayerWindow w = harness_.window();
    for (bool dark : {true, false}) {
        w.set_dark_mode(dark);
        QuickHarness::settle();
        for (size_t i = 0; i < cells.size(); ++i) {
            const char* colour = i % 2 == 0 ? (dark ? "#b9edc1" : "#286b3e") : (dark ? "#f0f5f0" : "#17291c");
            EXPECT_EQ(cells[i]->property("color").value<QColor>(), QColor(QString::fromLatin1(colour))) << expected[i];
            EXPECT_EQ(cells[i]->property("font").value<QFont>().pixelSize(), 12);
        }
    }
}

TEST_F(SettingsPageTest, TheThemeButtonsShowTheThemeAndInvokeSetViewModeWithTheFlagsOfTheMoment) {
    ui::PlayerWindow w = harness_.window();
    QQuickItem* light = item("settingsLight");
    QQuickItem* dark = item("settingsDark");
    EXPECT_FALSE(light->property("checked").toBool());
    EXPECT_TRUE(dark->property("checked").toBool());
    EXPECT_EQ(light->property("hint").toString(), QStringLiteral("Light"));

    click("settingsLight");
    w.set_pinned(true);
    w.set_auto_float(true);
    QuickHarness::settle();
    click("settingsDark");  // already dark: still invoked
    w.set_dark_mode(false);  // as the handler would
    QuickHarness::settle();
    EXPECT_TRUE(light->property("checked").toBool());
    EXPECT_FALSE(dark->property("checked").toBool());
    click("settingsLight");  // already light: still invoked
    EXPECT_EQ(calls_, (std::vector<std::string>{"view 0000", "view 1011", "view 0011"}));
    // The page never changes the theme itself.
    EXPECT_FALSE(w.dark_mode());
}

TEST_F(SettingsPageTest, DoneClosesThePageAndAReopenedPageStartsAtTheTop) {
    ui::PlayerWindow w = harness_.window();
    EXPECT_EQ(item("settingsDone")->property("hint").toString(), QStringLiteral("Back to music (Esc)"));
    resize(460, 580);
    QQuickItem* scroll = item("settingsScroll");
    scroll->setProperty("contentY", 120);
    QuickHarness::settle();
    click("settingsDone");
    EXPECT_FALSE(w.settings_open());
    EXPECT_EQ(find("settingsScroll"), nullptr);
    EXPECT_TRUE(calls_.empty());

    w.set_settings_open(true);
    QuickHarness::settle();
    EXPECT_EQ(item("settingsScroll")->property("contentY").toDouble(), 0.0);
}

TEST_F(SettingsPageTest, TheHeaderStaysAndOnlyTheColumnScrollsDownToTheWholeBadge) {
    QQuickItem* scroll = item("settingsScroll");
    EXPECT_EQ(geometry(item("settingsHeader")), QRect(24, 24, 412, 32));
    EXPECT_EQ(geometry(scroll), QRect(24, 68, 412, 568));

    // Over the 84 px mini player the page is far shorter than its column; the scroll view
    // keeps its least height of 50.
    harness_.window().set_compact(true);
    resize(460, 84);
    scroll = item("settingsScroll");
    EXPECT_EQ(geometry(scroll), QRect(24, 68, 412, 50));
    const double content = scroll->property("contentHeight").toDouble();
    ASSERT_GT(content, scroll->height());
    scroll->setProperty("contentY", content - scroll->height());
    QuickHarness::settle();
    EXPECT_EQ(geometry(item("settingsHeader")), QRect(24, 24, 412, 32));
    // Scrolled to the end, the 72 px badge ends where the visible area ends.
    QQuickItem* badge = item("badgeTitle")->parentItem()->parentItem();
    const QRect badge_at = geometry(badge);
    EXPECT_EQ(badge_at.height(), 72);
    EXPECT_EQ(badge_at.y() + badge_at.height(), 68 + 50);
    EXPECT_EQ(badge_at.width(), 412 - 14);
}

TEST_F(SettingsPageTest, AtTheNarrowestWindowTheTableIsNeverSqueezedAndTheColumnScrollsSideways) {
    resize(400, 660);
    QQuickItem* scroll = item("settingsScroll");
    EXPECT_EQ(scroll->width(), 352);
    const std::vector<QQuickItem*> cells = shortcut_cells();
    ASSERT_FALSE(cells.empty());
    // No cell is narrower than its text, so none is cut.
    for (QQuickItem* cell : cells) {
        EXPECT_GE(cell->width(), cell->property("implicitWidth").toDouble()) << cell->property("text").toString().toStdString();
    }
    QQuickItem* table = cells.front()->parentItem();
    const double needed = table->implicitWidth() + 14;
    EXPECT_GE(table->width(), table->implicitWidth());
    EXPECT_EQ(scroll->property("contentWidth").toDouble(), std::max(352.0, needed));
    EXPECT_EQ(item("settingsColumn")->width(), std::max(352.0, needed) - 14);
    if (needed > 352) {
        // Wider than the window: the column scrolls sideways to the table's last column.
        scroll->setProperty("contentX", needed - 352);
        QuickHarness::settle();
        EXPECT_LE(geometry(cells[3]).right(), geometry(scroll).right());
    }

    // A wide window: the column takes the viewport width less the bar's 14 px.
    resize(800, 660);
    EXPECT_EQ(item("settingsColumn")->width(), 752 - 14);
}

TEST_F(SettingsPageTest, TheAboutTextsAndTheVersionLine) {
    ui::PlayerWindow w = harness_.window();
    EXPECT_EQ(item("settingsVersion")->property("text").toString(), QStringLiteral("Vesnel  \u00b7  version 0.1.0"));
    w.set_version(QString());
    QuickHarness::settle();
    EXPECT_EQ(item("settingsVersion")->property("text").toString(), QStringLiteral("Vesnel  \u00b7  version "));
    EXPECT_EQ(item("settingsCredits")->property("text").toString(),
              QStringLiteral("Designed and directed by the Vesnel developers, from the first sketch through all "
                             "of its later polishing."));
    const QString built = item("settingsBuiltWith")->property("text").toString();
    EXPECT_TRUE(built.startsWith(QStringLiteral("Built with C++ and the open-source libraries Qt, FFmpeg, PulseAudio, "
                                                "TagLib and more.")))
        << built.toStdString();
    EXPECT_TRUE(built.endsWith(QStringLiteral(" Full list: THIRD_PARTY_NOTICES.md."))) << built.toStdString();
    EXPECT_EQ(item("badgeTitle")->property("text").toString(), QStringLiteral("Made with Qt"));
    EXPECT_EQ(item("badgeVersion")->property("text").toString(), QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));

    // The paragraphs re-wrap with the width; the badge keeps its height.
    QQuickItem* credits = item("settingsCredits");
    resize(1200, 660);
    const double wide = credits->height();
    resize(400, 660);
    EXPECT_GT(credits->height(), wide);
    EXPECT_EQ(item("badgeTitle")->parentItem()->parentItem()->height(), 72);
}

TEST_F(SettingsPageTest, TheAutoFloatOptionNeverExistsAndTakesNoCell) {
    ui::PlayerWindow w = harness_.window();
    for (bool compact : {false, true}) {
        for (bool pinned : {false, true}) {
            for (bool auto_float : {false, true}) {
                w.set_compact(compact);
                w.set_pinned(pinned);
                w.set_auto_float(auto_float);
                w.set_settings_open(true);
                QuickHarness::settle();
                for (QObject* o : window_->findChildren<QObject*>()) {
                    const QString type = QString::fromLatin1(o->metaObject()->className());
                    EXPECT_FALSE(type.startsWith(QStringLiteral("AutoFloatOption_")) ||
                                 type.startsWith(QStringLiteral("ToggleSwitch_")))
                        << compact << pinned << auto_float;
                }
            }
        }
    }
    // "SHORTCUTS" comes 24 px below the theme row: the 8 px spacer between two 8 px gaps, and
    // nothing for the option.
    QQuickItem* row = item("settingsThemeRow");
    QQuickItem* heading = nullptr;
    for (QQuickItem* i : item("settingsColumn")->childItems()) {
        if (i->property("text").toString() == QStringLiteral("SHORTCUTS")) heading = i;
    }
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->y() - (row->y() + row->height()), 24);
    EXPECT_EQ(row->height(), 34);
}

TEST_F(SettingsPageTest, ThePageKeepsPressesHoverAndTheWheelFromTheViewUnderneath) {
    ui::PlayerWindow w = harness_.window();
    w.set_queue(std::make_unique<ui::QueueModel>(std::vector<ui::QueueRowData>{{"A", "1:00", "T"}}));
    w.set_current_index(0);
    w.set_compact(true);  // the mini player, with its buttons at known places, under the page
    w.set_settings_open(true);
    resize(400, 84);
    QQuickItem* play = window_->findChild<QQuickItem*>(QStringLiteral("miniPlayPause"));
    ASSERT_NE(play, nullptr);
    const QPoint at = centre_of(play);
    QTest::mouseMove(window_, at);
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, at);
    wheel_at(window_, at, QPoint(0, 120));
    QuickHarness::settle();
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(play->property("hovered").toBool());
}

// The switch the auto-float option is made of, in a window of its own over a PlayerWindow's
// flags: what a click asks for, and its look, which follows auto-float alone.
TEST(AutoFloatOption, AClickAsksForTheOtherAutoFloatAndTheLookFollowsTheFlag) {
    QuickHarness h(R"(
import QtQuick
import player
PlayerWindow {
    id: w
    width: 400
    height: 600
    property var asked: []
    onSetViewMode: (dark, compact, pinned, autoFloat) => asked.push([dark, compact, pinned, autoFloat].join(","))
    AutoFloatOption { objectName: "option"; playerWindow: w; width: 400 }
})");
    ASSERT_NE(h.window(), nullptr);
    QQuickItem* option = h.item("option");
    QQuickItem* track = h.item("toggleTrack");
    QQuickItem* knob = h.item("toggleKnob");
    ASSERT_TRUE(option && track && knob);
    EXPECT_EQ(option->height(), 46);
    EXPECT_EQ(track->x(), 360);
    EXPECT_EQ(h.item("toggleLabel")->property("text").toString(),
              QStringLiteral("Float the mini player when I switch windows"));
    EXPECT_EQ(h.item("toggleLabel")->width(), 348);

    h.window()->setProperty("darkMode", false);
    h.window()->setProperty("pinned", true);
    h.click(centre_of(option));
    EXPECT_EQ(h.window()->property("asked").toStringList(), QStringList{QStringLiteral("false,false,true,true")});
    EXPECT_EQ(knob->x(), 2) << "the switch never flips itself";

    const struct {
        bool on;
        double knob_x;
        const char* track, *knob;
        double track_x;  // a point of the track the knob leaves free
    } looks[] = {{true, 20, "#286b3e", "#ffffff", 6}, {false, 2, "#dce5dd", "#5b7063", 34}};
    for (const auto& look : looks) {
        h.window()->setProperty("autoFloat", look.on);
        QuickHarness::settle();
        EXPECT_EQ(knob->x(), look.knob_x);
        const QImage shot = h.grab();
        EXPECT_EQ(shot.pixelColor(in_window(track, QPointF(look.track_x, 11))), QColor(QString::fromLatin1(look.track)));
        EXPECT_EQ(shot.pixelColor(in_window(knob, QPointF(9, 9))), QColor(QString::fromLatin1(look.knob)));
    }
    h.window()->setProperty("autoFloat", true);
    h.click(in_window(option, QPointF(10, 10)));  // on the texts: the whole widget is the switch
    EXPECT_EQ(h.window()->property("asked").toStringList().last(), QStringLiteral("false,false,true,false"));

    // Assistive technology: a checkable node named by the label, checked with the flag, whose
    // default action asks as a click does.
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(option);
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->role(), QAccessible::CheckBox);
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Float the mini player when I switch windows"));
    EXPECT_TRUE(a11y->state().checkable);
    EXPECT_TRUE(a11y->state().checked);
    h.window()->setProperty("autoFloat", false);
    QuickHarness::settle();
    EXPECT_FALSE(a11y->state().checked);
    ASSERT_NE(a11y->actionInterface(), nullptr);
    a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QuickHarness::settle();
    EXPECT_EQ(h.window()->property("asked").toStringList().last(), QStringLiteral("false,false,true,true"));
    // Each action listed once; the toggle action asks too, and never flips the flag itself.
    const QStringList actions = a11y->actionInterface()->actionNames();
    EXPECT_EQ(QSet<QString>(actions.begin(), actions.end()).size(), actions.size()) << actions.join(u',').toStdString();
    const qsizetype asked = h.window()->property("asked").toStringList().size();
    a11y->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QuickHarness::settle();
    EXPECT_EQ(h.window()->property("asked").toStringList().size(), asked + 1);
    EXPECT_FALSE(a11y->state().checked);
}

}  // namespace
}  // namespace vesnel::testing
