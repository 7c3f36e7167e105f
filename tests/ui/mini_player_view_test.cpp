// The mini player on the real PlayerWindow at the compact size: where its parts stand (the
// transport buttons keep their widths), what each control invokes, the wheel's volume steps,
// the drag while pinned, the second line's message and the backdrop.

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/quick_harness.h"
#include "ui/player_window.h"
#include "ui/queue_model.h"

namespace vesnel::testing {
namespace {

// The fixture shows the real PlayerWindow in compact mode at 360 by 84 and records every callback.
// Actions, view modes, seeks and drags are recorded as one-line strings in calls_, while volumes
// go to their own vector so they can be compared numerically.
class MiniPlayerViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(window_, nullptr);
        ui::PlayerWindow w = harness_.window();
        w.set_compact(true);
        window_->resize(360, 84);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        w.on_action([this](const QString& key) { calls_.push_back("action " + key.toStdString()); });
        w.on_set_view_mode([this](bool dark, bool compact, bool pinned, bool auto_float) {
            // The expected strings in the tests read the four digits in the order dark, compact,
            // pinned, auto-float.
            calls_.push_back("view " + view_flags(dark, compact, pinned, auto_float));
        });
        w.on_set_volume([this](float v) { volumes_.push_back(v); });
        w.on_seek_to([this](float v) { calls_.push_back("seek " + std::to_string(v)); });
        w.on_drag_window([this] { calls_.push_back("drag"); });
        QuickHarness::settle();
    }

    void resize(int width, int height) { resize_shown(window_, QSize(width, height)); }
    QQuickItem* item(const char* name) const {
        auto* found = window_->findChild<QQuickItem*>(QString::fromLatin1(name));
        // A missing name records a non-fatal failure that names the item, and the function returns
        // null.
        if (!found) ADD_FAILURE() << "no item " << name;
        return found;
    }
    void with_queue(int rows, int current) {
        ui::PlayerWindow w = harness_.window();
        // The queue holds `rows` identical rows. A current index of -1 means no track is current,
        // which the enabling test uses.
        w.set_queue(std::make_unique<ui::QueueModel>(std::vector<ui::QueueRowData>(size_t(rows), {"A", "1:00", "T"})));
        w.set_current_index(current);
        QuickHarness::settle();
    }
    // This is a full press and release at one point, followed by a settle, so it acts as a click
    // with any button.
    void press(QPoint at, Qt::MouseButton button) {
        QTest::mousePress(window_, button, Qt::NoModifier, at);
        QTest::mouseRelease(window_, button, Qt::NoModifier, at);
        QuickHarness::settle();
    }
    void click(const char* name) { press(centre_of(item(name)), Qt::LeftButton); }
    void wheel(QPoint at, QPoint angle) { wheel_at(window_, at, angle); }
    QRect geometry(const char* name) const {
        QQuickItem* i = item(name);
        // The item's origin is mapped into window coordinates and truncated to whole pixels, so
        // the expected rectangles are given in window pixels.
        const QPointF at = i->mapToScene(QPointF(0, 0));
        return QRect(int(at.x()), int(at.y()), int(i->width()), int(i->height()));
    }

    PlayerWindowHarness harness_;
    // Members initialise in declaration order, so harness_ exists before root() is read here.
    QQuickWindow* window_ = harness_.root();
    std::vector<std::string> calls_;
    std::vector<float> volumes_;
};

// The widths add up: 12 + 34 + 4 = 50, 50 + 36 + 4 = 90 and 90 + 34 = 124, where the text column
// starts. The expand and pin buttons end at 348, leaving a 12 px right margin, and the seek bar
// spans 12 to 348, a width of 336.
TEST_F(MiniPlayerViewTest, PartsStandWhereTheyBelongAndTheTransportButtonsKeepTheirWidths) {
    ASSERT_EQ(window_->size(), QSize(360, 84));
    const struct {
        const char* name;
        QRect at;
    } cases[] = {
        // From the left margin at their own widths: 34, 36 and 34 with 4 px gaps, ending where
        // the text column begins.
        {"miniPrevious", {12, 6, 34, 40}},
        {"miniPlayPause", {50, 6, 36, 40}},
        {"miniNext", {90, 6, 34, 40}},
        {"miniTexts", {124, 7, 182, 38}},
        {"miniExpand", {314, 4, 34, 24}},
        {"miniPin", {314, 28, 34, 24}},
        {"miniSeek", {12, 52, 336, 24}},
    };
    for (const auto& c : cases) EXPECT_EQ(geometry(c.name), c.at) << c.name;
    // QRect::right() is left + width - 1, so the next button's last column is 123, one pixel clear
    // of the text at 124.
    EXPECT_LE(geometry("miniNext").right(), geometry("miniTexts").left());

    // A wider compact window: the right-hand parts follow its right edge.
    resize(500, 84);
    // The 140 px of extra width goes to the text column and the seek bar (182 to 322 and 336 to
    // 476), and it moves the right-hand buttons from 314 to 454.
    EXPECT_EQ(geometry("miniTexts"), QRect(124, 7, 322, 38));
    EXPECT_EQ(geometry("miniPin"), QRect(454, 28, 34, 24));
    EXPECT_EQ(geometry("miniSeek"), QRect(12, 52, 476, 24));
}

// With no rows, everything is disabled. With rows but no current track, only play/pause is
// enabled. With a current track, all four controls are enabled.
TEST_F(MiniPlayerViewTest, TrackButtonsAndSeekNeedATrackAndPlayPauseARow) {
    const struct {
        int rows, current;
        bool track_controls, play;
    } cases[] = {{0, -1, false, false}, {2, -1, false, true}, {2, 1, true, true}};
    for (const auto& c : cases) {
        with_queue(c.rows, c.current);
        SCOPED_TRACE(std::to_string(c.rows) + " rows, current " + std::to_string(c.current));
        EXPECT_EQ(item("miniPrevious")->isEnabled(), c.track_controls);
        EXPECT_EQ(item("miniNext")->isEnabled(), c.track_controls);
        EXPECT_EQ(item("miniSeek")->isEnabled(), c.track_controls);
        EXPECT_EQ(item("miniPlayPause")->isEnabled(), c.play);
    }
    // Disabled buttons take no click.
    with_queue(0, -1);
    click("miniPrevious");
    click("miniPlayPause");
    EXPECT_TRUE(calls_.empty());
}

// Each emitted view mode carries the dark and auto-float values set just before. Expand sends
// compact 0, and pin sends the opposite of the current pinned flag. set_pinned(true) is called
// explicitly between the two pin clicks, so the second pin click sends 0.
TEST_F(MiniPlayerViewTest, ControlsInvokeTheirCallbacksWithTheFlagsOfTheMoment) {
    with_queue(3, 1);
    ui::PlayerWindow w = harness_.window();
    w.set_dark_mode(false);
    w.set_auto_float(true);
    QuickHarness::settle();
    click("miniPrevious");
    click("miniPlayPause");
    click("miniNext");
    click("miniExpand");
    click("miniPin");
    w.set_pinned(true);
    QuickHarness::settle();
    click("miniPin");
    click("miniExpand");
    const QRect seek = geometry("miniSeek");
    // The press lands at 12 + 336/4 = 96, a quarter of the way along the bar, so the seek is 0.25.
    // std::to_string prints it with six decimals.
    press(QPoint(seek.left() + seek.width() / 4, seek.center().y()), Qt::LeftButton);
    const std::vector<std::string> expected = {
        "action previous", "action toggle", "action next",
        "view 0001",  // the full player, pinned and auto-float unchanged
        "view 0111",  // pin
        "view 0101",  // unpin
        "view 0011",  // the full player, still pinned
        "seek 0.250000",
    };
    EXPECT_EQ(calls_, expected);
    // The pin button never flips the flag itself: that is the handler's.
    EXPECT_TRUE(w.pinned());
    EXPECT_TRUE(w.compact());
}

// An angle of 120 is one wheel notch and moves the volume 0.05 in the direction of the vertical
// part. The result is clamped, so 0.98 rises to 1.0 and 0.03 falls to 0.0. A purely sideways
// scroll sends no volume at all.
TEST_F(MiniPlayerViewTest, TheWheelStepsTheVolumeByFiveHundredthsClampedAnywhereOverTheView) {
    ui::PlayerWindow w = harness_.window();
    with_queue(1, 0);
    const struct {
        float volume;
        QPoint angle;
        std::optional<float> expected;
    } cases[] = {
        {0.5f, {0, 120}, 0.55f},
        {0.5f, {0, -120}, 0.45f},
        {0.98f, {0, 120}, 1.0f},
        {0.03f, {0, -120}, 0.0f},
        {0.5f, {120, 0}, std::nullopt},  // sideways, no vertical part: the volume stays
        {0.5f, {-120, 0}, std::nullopt},
        {0.5f, {-120, 120}, 0.55f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.volume) + " " + std::to_string(c.angle.x()) + "," + std::to_string(c.angle.y()));
        volumes_.clear();
        w.set_volume(c.volume);
        QuickHarness::settle();
        wheel(QPoint(200, 40), c.angle);
        if (!c.expected) {
            EXPECT_TRUE(volumes_.empty());
            continue;
        }
        ASSERT_EQ(volumes_.size(), 1u);
        EXPECT_NEAR(volumes_[0], *c.expected, 1e-6);
    }
    // Over a button, over the seek bar, and while pinned, the wheel still reaches the volume.
    w.set_volume(0.5f);
    w.set_pinned(true);
    QuickHarness::settle();
    volumes_.clear();
    wheel(centre_of(item("miniPlayPause")), {0, 120});
    wheel(centre_of(item("miniSeek")), {0, 120});
    wheel(centre_of(item("miniPin")), {0, -120});
    EXPECT_EQ(volumes_.size(), 3u);
    EXPECT_TRUE(calls_.empty());
}

// While unpinned, a left press on the text column records nothing. Once pinned, right and middle
// presses are ignored, and a left press both on the text and in the bottom-left margin at (5,80)
// each starts one drag.
TEST_F(MiniPlayerViewTest, OnlyALeftPressOnTheBodyOfThePinnedPlayerDragsTheWindow) {
    with_queue(2, 0);
    ui::PlayerWindow w = harness_.window();
    const QPoint text(200, 20);
    press(text, Qt::LeftButton);
    EXPECT_TRUE(calls_.empty()) << "not pinned: the title bar moves the window";

    w.set_pinned(true);
    QuickHarness::settle();
    press(text, Qt::RightButton);
    press(text, Qt::MiddleButton);
    EXPECT_TRUE(calls_.empty());
    press(text, Qt::LeftButton);
    press(QPoint(5, 80), Qt::LeftButton);
    EXPECT_EQ(calls_, (std::vector<std::string>{"drag", "drag"}));

    // Buttons and the seek bar keep their presses.
    calls_.clear();
    click("miniNext");
    press(centre_of(item("miniSeek")), Qt::LeftButton);
    EXPECT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0], "action next");
    // Only the "seek " prefix is checked, because the fraction depends on where the bar's centre
    // falls.
    EXPECT_EQ(calls_[1].rfind("seek ", 0), 0u);
}

// An empty status shows the artist in the muted colour, an info status shows in the accent colour,
// and any other status shows in a third colour. The time line stays "1:02 / 3:04" throughout.
TEST_F(MiniPlayerViewTest, TheSecondLineShowsTheStatusInPlaceOfTheArtistInItsColour) {
    ui::PlayerWindow w = harness_.window();
    w.apply_dark_mode();
    w.set_track_title(QStringLiteral("Song"));
    w.set_track_artist(QStringLiteral("Band"));
    w.set_position_text(QStringLiteral("1:02"));
    w.set_duration_text(QStringLiteral("3:04"));
    QuickHarness::settle();
    QQuickItem* message = item("miniMessage");
    QQuickItem* time = item("miniTime");
    const struct {
        const char* status;
        bool info;
        const char* text;
        const char* colour;
    } cases[] = {
        {"", false, "Band", "#aab9af"},
        {"Audio output reconnected.", true, "Audio output reconnected.", "#b9edc1"},
        {"Skipped x: broken", false, "Skipped x: broken", "#f0c674"},
    };
    for (const auto& c : cases) {
        w.set_status_text(QString::fromUtf8(c.status));
        w.set_status_is_info(c.info);
        QuickHarness::settle();
        EXPECT_EQ(message->property("line").toString().toStdString(), c.text);
        EXPECT_EQ(message->property("color").value<QColor>(), QColor(QString::fromLatin1(c.colour))) << c.text;
        EXPECT_EQ(time->property("text").toString(), QStringLiteral("1:02 / 3:04"));
    }
    // A long message gives way with an ellipsis; the time keeps its place inside the column.
    w.set_status_text(QString(200, u'w'));
    QuickHarness::settle();
    const QRect column = geometry("miniTexts");
    const QRect time_at = geometry("miniTime");
    EXPECT_TRUE(column.contains(time_at)) << time_at.x() << " " << time_at.width();
    EXPECT_TRUE(message->property("truncated").toBool()) << message->width() << " " << message->property("implicitWidth").toDouble();
}

// Unpinned, the corner and the bottom edge show the plain background. Pinned, the sampled points
// on all four edges show the border colour, and one pixel inside them shows the background, not a
// fill. Unpinning brings the background back on the left edge.
TEST_F(MiniPlayerViewTest, ThePinButtonsHintAndLookAndTheBackdropFollowPinned) {
    ui::PlayerWindow w = harness_.window();
    w.apply_dark_mode();
    QuickHarness::settle();
    const QColor background(QStringLiteral("#121716"));
    const QColor border(QStringLiteral("#34413a"));
    QQuickItem* pin = item("miniPin");
    EXPECT_EQ(pin->property("hint").toString(), QStringLiteral("Pin on top (hides the title bar)"));
    EXPECT_FALSE(pin->property("checked").toBool());
    QImage shot = window_->grabWindow();
    EXPECT_EQ(shot.pixelColor(0, 0), background);
    EXPECT_EQ(shot.pixelColor(180, 83), background);

    w.set_pinned(true);
    QuickHarness::settle();
    EXPECT_EQ(pin->property("hint").toString(), QStringLiteral("Unpin (show the title bar)"));
    EXPECT_TRUE(pin->property("checked").toBool());
    shot = window_->grabWindow();
    for (QPoint frame : {QPoint(0, 0), QPoint(180, 0), QPoint(359, 40), QPoint(180, 83), QPoint(0, 40)}) {
        EXPECT_EQ(shot.pixelColor(frame), border) << frame.x() << "," << frame.y();
    }
    EXPECT_EQ(shot.pixelColor(1, 1), background);  // no fill

    w.set_pinned(false);
    QuickHarness::settle();
    EXPECT_EQ(window_->grabWindow().pixelColor(0, 40), background);
}

// With one current row and nothing playing, the button shows the play icon. set_playing(true)
// switches it to the pause icon.
TEST_F(MiniPlayerViewTest, ThePlayPauseIconFollowsPlaying) {
    with_queue(1, 0);
    ui::PlayerWindow w = harness_.window();
    QQuickItem* button = item("miniPlayPause");
    EXPECT_EQ(button->property("icon").toString(), QStringLiteral("icon-play"));
    w.set_playing(true);
    QuickHarness::settle();
    EXPECT_EQ(button->property("icon").toString(), QStringLiteral("icon-pause"));
}

}  // namespace
}  // namespace vesnel::testing
