// The full player view through the real markup in the program's own PlayerWindow: where its
// rows lie, what its texts and buttons show for the window's state, and its controls driven with
// the mouse and the accessibility actions.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QQuickItem>
#include <gtest/gtest.h>

#include <optional>

#include "full_view_harness.h"

namespace vesnel::testing {
namespace {

// Gives the item's rectangle in scene coordinates: the item's origin mapped through its parents,
// with its own width and height. This lets the layout checks compare absolute pixels, such as the
// column's left edge at 22.
QRectF in_scene(const QQuickItem* item) {
    return QRectF(item->mapToScene(QPointF(0, 0)), QSizeF(item->width(), item->height()));
}

// Gets the accessible interface Qt gives for an item, through which the tests press buttons and
// set slider values as a screen reader would.
QAccessibleInterface* a11y(QQuickItem* item) { return QAccessible::queryAccessibleInterface(item); }

TEST_F(FullView, TheColumnsRowsLieWhereTheLayoutPutsThemAtAnyHeight) {
    const char* rows[] = {"header", "nowPlaying", "seekRow", "transportRow", "volumeRow", "divider", "queueArea"};
    // The tops show a 16 px gap after each row. The header runs 22 to 54, nowPlaying starts at 70,
    // seekRow at 70 + 92 + 16 = 178, and so on down to queueArea at 347 + 1 + 16 = 364. Every row
    // starts at 22 and spans 416 px, the 460 px window less 22 on each side.
    const double tops[] = {22, 70, 178, 237, 299, 347, 364};
    const double heights[] = {32, 92, 43, 46, 32, 1};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(rows[i]);
        const QRectF at = in_scene(item(rows[i]));
        EXPECT_EQ(at.top(), tops[i]);
        EXPECT_EQ(at.left(), 22);
        EXPECT_EQ(at.width(), 416);
        // The queue area is the seventh row and the only one whose height follows the window, so
        // the cases below check its height instead.
        if (i < 6) EXPECT_EQ(at.height(), heights[i]);
    }

    struct Case {
        int window_height;
        bool status;
        double queue_area, frame, bottom_line_bottom;
    };
    // At 660 px the queue area ends at 364 + 242 = 606, and a 16 px gap puts the bottom line at
    // 622..638, 22 px above the window's bottom. A 30 px status line takes its extra 14 px from
    // the queue area (242 to 228). At 580 px the area stays at 166, so the line ends at 562, only
    // 18 px from the bottom. In every case the frame is the area less 56 px.
    const Case cases[] = {
        {660, false, 242, 186, 638},  // the default window: bottom line at 622, 16 px
        {660, true, 228, 172, 638},   // a status text: the line is 30 px, the queue area gives way
        {800, false, 382, 326, 778},  // a taller window: only the queue area grows
        {580, false, 166, 110, 562},  // the minimum: the column runs into the bottom padding
        {580, true, 166, 110, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.window_height) + (c.status ? " with a status" : ""));
        // An empty QString clears the status, so each case sets the line afresh instead of keeping
        // the previous case's text.
        face().set_status_text(c.status ? QStringLiteral("Skipped a.mp3: no audio") : QString());
        resize(460, c.window_height);
        EXPECT_EQ(in_scene(item("queueArea")).height(), c.queue_area);
        EXPECT_EQ(in_scene(item("queueFrame")).height(), c.frame);
        const QRectF line = in_scene(item("bottomLine"));
        EXPECT_EQ(line.bottom(), c.bottom_line_bottom);
        EXPECT_EQ(line.height(), c.status ? 30 : 16);
    }

    // Wider: the header's buttons follow the right edge and keep their widths.
    resize(460, 660);
    // Measured at the default width so the 700 px case can compare widths against it. The right
    // edge sits 30 px in from the window's edge: 460 - 30 = 430, and later 700 - 30 = 670.
    const QRectF settings = in_scene(item("settingsButton"));
    const QRectF theme = in_scene(item("themeButton"));
    EXPECT_NEAR(settings.right(), 430, 1);  // labelled buttons are as wide as their text: fractions
    EXPECT_EQ(theme.width(), 34);
    // The mini button ends 7 px before the settings button begins.
    EXPECT_NEAR(in_scene(item("miniButton")).right() + 7, settings.left(), 1);
    resize(700, 660);
    EXPECT_NEAR(in_scene(item("settingsButton")).right(), 670, 1);
    EXPECT_EQ(in_scene(item("settingsButton")).width(), settings.width());
    EXPECT_EQ(in_scene(item("themeButton")).width(), 34);
}

TEST_F(FullView, HeaderButtonsSwitchTheThemeTheMiniPlayerAndSettings) {
    face().set_pinned(true);
    face().set_auto_float(true);
    QuickHarness::settle();
    EXPECT_EQ(item("themeButton")->property("icon").toString(), QStringLiteral("icon-sun"));
    EXPECT_EQ(item("themeButton")->property("hint").toString(), QStringLiteral("Switch to light theme"));
    // The handlers only record and do not change the face. So the theme click sends the flipped
    // theme (dark 0) while the face stays dark, and the mini click right after still sends dark 1
    // with compact 1.
    click(centre_of(item("themeButton")));
    click(centre_of(item("miniButton")));
    EXPECT_EQ(calls, (std::vector<std::string>{"view 0011", "view 1111"}));  // dark, compact, pinned, auto-float

    // Switching to light directly flips both the icon and the hint. The theme button then asks for
    // dark (1), while compact stays 0 and pinned and auto-float stay 1.
    face().set_dark_mode(false);
    QuickHarness::settle();
    EXPECT_EQ(item("themeButton")->property("icon").toString(), QStringLiteral("icon-moon"));
    EXPECT_EQ(item("themeButton")->property("hint").toString(), QStringLiteral("Switch to dark theme"));
    calls.clear();
    click(centre_of(item("themeButton")));
    EXPECT_EQ(calls, (std::vector<std::string>{"view 1011"}));

    calls.clear();
    // The settings button opens the page on the face itself and reaches no handler. The page is
    // closed again so later steps see the player.
    click(centre_of(item("settingsButton")));
    EXPECT_TRUE(face().settings_open());
    EXPECT_TRUE(calls.empty());
    face().set_settings_open(false);
}

TEST_F(FullView, TheStatusWordAndTheTransportFollowPlayback) {
    struct Case {
        bool playing;
        int current;
        float progress;
        int rows;
        const char* word;
    };
    // In these cases, with no current track the word is YOUR MUSIC even when rows exist. A current
    // track that is not playing reads READY TO PLAY at zero progress and PAUSED past it. Playing
    // reads NOW PLAYING at any progress.
    const Case cases[] = {
        {false, -1, 0.0f, 0, "YOUR MUSIC"},  {false, -1, 0.0f, 3, "YOUR MUSIC"},
        {false, 1, 0.0f, 3, "READY TO PLAY"}, {false, 1, 0.4f, 3, "PAUSED"},
        {true, 1, 0.0f, 3, "NOW PLAYING"},    {true, 1, 0.7f, 3, "NOW PLAYING"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word + std::string(" ") + std::to_string(c.current) + " rows " + std::to_string(c.rows));
        set_rows(c.rows);
        face().set_current_index(c.current);
        face().set_playing(c.playing);
        face().set_progress(c.progress);
        QuickHarness::settle();
        EXPECT_EQ(item("statusWord")->property("text").toString(), QString::fromLatin1(c.word));
        // Previous, next and seek need a current track, while play needs only a row. So the second
        // case, with three rows and none current, has play enabled and the other three disabled.
        EXPECT_EQ(item("previousButton")->isEnabled(), c.current >= 0);
        EXPECT_EQ(item("nextButton")->isEnabled(), c.current >= 0);
        EXPECT_EQ(item("seekBar")->isEnabled(), c.current >= 0);
        EXPECT_EQ(item("playButton")->isEnabled(), c.rows > 0);
        EXPECT_EQ(item("playButton")->property("icon").toString(),
                  c.playing ? QStringLiteral("icon-pause") : QStringLiteral("icon-play"));
    }

    // Repeat mode 0 leaves the button unchecked. Modes 1 and 2 both check it, and only 2 swaps in
    // the repeat-one icon.
    for (int mode : {0, 1, 2}) {
        face().set_repeat_mode(ui::RepeatMode::Value(mode));
        QuickHarness::settle();
        EXPECT_EQ(item("repeatButton")->property("checked").toBool(), mode > 0) << mode;
        EXPECT_EQ(item("repeatButton")->property("icon").toString(),
                  mode == 2 ? QStringLiteral("icon-repeat-one") : QStringLiteral("icon-repeat")) << mode;
    }

    // The group of five is centred: 4 x 34 + 46 + 4 x 13 = 234 px.
    EXPECT_EQ(in_scene(item("shuffleButton")).left(), 22 + (416 - 234) / 2);
    EXPECT_EQ(in_scene(item("playButton")).width(), 46);
    calls.clear();
    // Clicked in order, each button sends its own key through on_action. Mute, the sixth, is not
    // one of the centred group of five.
    for (const char* name : {"shuffleButton", "previousButton", "playButton", "nextButton", "repeatButton", "muteButton"}) {
        click(centre_of(item(name)));
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"action shuffle", "action previous", "action toggle", "action next",
                                               "action repeat", "action mute"}));
    // Disabled, they send nothing, by click or by their default action.
    set_rows(0);
    // With no rows and no current track, both conditions fail: rows > 0 for play and current >= 0
    // for previous, next and seek.
    face().set_current_index(-1);
    QuickHarness::settle();
    calls.clear();
    click(centre_of(item("playButton")));
    click(centre_of(item("nextButton")));
    // The accessible press on a disabled button must reach no handler either, not only the mouse
    // click.
    a11y(item("previousButton"))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(calls.empty());
}

TEST_F(FullView, LongTrackTextsAreCutWithAnEllipsisInsideTheColumn) {
    // Twelve copies of a 17-character phrase make 204 characters, far wider than the 292 px text
    // line, so each of the three lines must be cut.
    const QString long_text = QString(QStringLiteral("A very long name ")).repeated(12);
    face().set_track_title(long_text);
    face().set_track_artist(long_text);
    face().set_track_album(long_text);
    QuickHarness::settle();
    for (const char* line : {"titleLine", "artistLine", "albumLine"}) {
        SCOPED_TRACE(line);
        QQuickItem* text = item(line);
        // The texts start 116 px into the column, past the cover frame's 30..122, and end at 138 +
        // 292 = 430, 8 px short of the column's right edge.
        EXPECT_EQ(in_scene(text).left(), 22 + 116);
        EXPECT_EQ(text->width(), 416 - 124);
        EXPECT_TRUE(text->property("truncated").toBool());
        EXPECT_EQ(text->property("lineCount").toInt(), 1);
    }
    // The four lines share the column's spare height: the album line ends at its bottom.
    EXPECT_EQ(in_scene(item("statusWord")).top(), 70 + 8);
    // 78 + 76 = 154, allowing a pixel for fractional text heights.
    EXPECT_NEAR(in_scene(item("albumLine")).bottom(), 70 + 8 + 76, 1);
}

TEST_F(FullView, TheSeekBarSeeksByClickAndDragOnlyWithACurrentTrack) {
    set_rows(3);
    QQuickItem* bar = item("seekBar");
    // The bar sits 8 px inside the column on each side, from 30 to 430. So a point's x within the
    // bar divided by 400 gives the seek fraction.
    EXPECT_EQ(in_scene(bar), QRectF(30, 178, 400, 24));
    click(in_window(bar, QPointF(100, 12)));
    EXPECT_TRUE(calls.empty());  // nothing current: disabled

    face().set_current_index(0);
    face().set_progress(0.5f);
    QuickHarness::settle();
    // The click at 100 gives 100 / 400 = 0.25. The drag from 40 to 300 sends only 300 / 400 =
    // 0.75, so the expected calls show one seek per release, taken at the release point, and none
    // on press or while moving.
    click(in_window(bar, QPointF(100, 12)));
    press(in_window(bar, QPointF(40, 12)));
    move(in_window(bar, QPointF(300, 12)));
    release(in_window(bar, QPointF(300, 12)));
    EXPECT_EQ(calls, (std::vector<std::string>{"seek 0.25", "seek 0.75"}));

    face().set_position_text(QStringLiteral("1:23"));
    face().set_duration_text(QStringLiteral("4:56"));
    QuickHarness::settle();
    // The two times sit under the bar, each 70 px wide, at its two ends: 360 + 70 = 430.
    EXPECT_EQ(in_scene(item("positionText")), QRectF(30, 205, 70, 16));
    EXPECT_EQ(in_scene(item("durationText")), QRectF(360, 205, 70, 16));
    EXPECT_EQ(item("durationText")->property("text").toString(), QStringLiteral("4:56"));
}

TEST_F(FullView, TheVolumeControlSendsClampedValuesByClickDragAndAccessibility) {
    QQuickItem* control = item("volumeControl");
    const QRectF at = in_scene(control);
    EXPECT_EQ(at.width(), 140);
    EXPECT_EQ(at.top(), 299);
    auto point = [&](double x) { return in_window(control, QPointF(x, 16)); };

    // The control is 140 px wide, so a click at 35 gives 35 / 140 = 0.25.
    click(point(35));
    EXPECT_EQ(calls, (std::vector<std::string>{"volume 0.25"}));

    // A drag past both ends: every value sent lies in 0..1, ending at 0 and then 1.
    calls.clear();
    // Presses in the middle, drags far past the left end and then far past the right. Only the
    // last two values are pinned, the clamped ends; any earlier sends are only required to exist.
    press(point(70));
    move(point(-50));
    move(point(200));
    release(point(200));
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "volume 0");
    EXPECT_EQ(calls.back(), "volume 1");

    // Knob and percent follow the volume; muted greys the fill and knob but keeps their place.
    struct Case {
        float volume;
        bool muted;
        const char* percent;
        double knob_x;
    };
    // The knob travels 128 px, so its x is volume times 128: 0.125 gives 16 and 0.8 gives 102.4. A
    // volume of 12.5 % shows as 13%.
    const Case cases[] = {{0.0f, false, "0%", 0}, {1.0f, false, "100%", 128}, {0.125f, false, "13%", 16},
                          {0.8f, true, "80%", 102.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        face().set_volume(c.volume);
        face().set_muted(c.muted);
        QuickHarness::settle();
        EXPECT_EQ(item("volumePercent")->property("text").toString(), QString::fromLatin1(c.percent));
        QQuickItem* knob = item("volumeKnob");
        EXPECT_NEAR(knob->x(), c.knob_x, 0.01);
        const QImage image = grab();
        // The knob's middle, 6 px in each way, is sampled from a rendered frame. Muting changes
        // its colour, while the same knob_x still holds.
        const QPoint knob_middle = in_window(knob, QPointF(6, 6));
        EXPECT_EQ(image.pixelColor(knob_middle), colour(c.muted ? "#82958a" : "#b9edc1"));
        EXPECT_EQ(item("muteButton")->property("icon").toString(),
                  c.muted ? QStringLiteral("icon-muted") : QStringLiteral("icon-volume"));
    }

    // The volume control itself is the accessible slider, named Volume. The seek bar's slider, by
    // contrast, is found among its child items.
    QAccessibleInterface* slider = a11y(control);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->role(), QAccessible::Slider);
    EXPECT_EQ(slider->text(QAccessible::Name), QStringLiteral("Volume"));
    struct Step {
        float volume;
        QString action;  // empty: set the value to `text`
        QString text;
        std::optional<std::string> sent;
    };
    // Increase at 0.98 and decrease at 0.02 stop at 1 and 0. A typed 7 becomes 1. Text that is not
    // a number, nan and either infinity reach no handler at all.
    const Step steps[] = {
        {0.98f, QAccessibleActionInterface::increaseAction(), {}, "volume 1"},
        {0.02f, QAccessibleActionInterface::decreaseAction(), {}, "volume 0"},
        {0.5f, {}, QStringLiteral("0.5"), "volume 0.5"},
        {0.5f, {}, QStringLiteral("7"), "volume 1"},
        {0.5f, {}, QStringLiteral("loud"), std::nullopt},
        {0.5f, {}, QStringLiteral("nan"), std::nullopt},
        {0.5f, {}, QStringLiteral("inf"), std::nullopt},
        {0.5f, {}, QStringLiteral("-inf"), std::nullopt},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.action.toStdString() + s.text.toStdString());
        face().set_volume(s.volume);
        QuickHarness::settle();
        calls.clear();
        if (s.action.isEmpty()) {
            slider->valueInterface()->setCurrentValue(s.text);
        } else {
            slider->actionInterface()->doAction(s.action);
        }
        QuickHarness::settle();
        if (s.sent) {
            EXPECT_EQ(calls, std::vector<std::string>{*s.sent});
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

TEST_F(FullView, TheSeekBarsSetValueIgnoresValuesThatAreNotFinite) {
    set_rows(1);
    face().set_current_index(0);
    QuickHarness::settle();
    QAccessibleInterface* slider = nullptr;
    // The accessible slider is one of the bar's child items, picked out by role. If several match,
    // the last one wins.
    for (QQuickItem* child : item("seekBar")->childItems()) {
        if (QAccessibleInterface* a = a11y(child); a && a->role() == QAccessible::Slider) slider = a;
    }
    ASSERT_NE(slider, nullptr);
    // Each non-finite spelling, including mixed-case NaN, must reach no handler. The 0.5 right
    // after is expected at once, without a settle.
    for (const char* text : {"nan", "inf", "-inf", "NaN"}) {
        slider->valueInterface()->setCurrentValue(QString::fromLatin1(text));
    }
    QuickHarness::settle();
    EXPECT_TRUE(calls.empty());
    slider->valueInterface()->setCurrentValue(QStringLiteral("0.5"));
    EXPECT_EQ(calls, std::vector<std::string>{"seek 0.5"});
}

TEST_F(FullView, TheQueueToolbarCountsClearsAndAdds) {
    // Two spaces separate the word from the count. With an empty queue the clear button is
    // disabled, so the click sends nothing.
    EXPECT_EQ(item("queueHeading")->property("text").toString(), QStringLiteral("QUEUE  0"));
    EXPECT_FALSE(item("clearButton")->isEnabled());
    click(centre_of(item("clearButton")));
    EXPECT_TRUE(calls.empty());

    set_rows(12);
    EXPECT_EQ(item("queueHeading")->property("text").toString(), QStringLiteral("QUEUE  12"));
    face().set_selected_index(4);
    QuickHarness::settle();
    click(centre_of(item("clearButton")));
    // At once, before any snapshot empties the queue.
    EXPECT_EQ(face().selected_index(), -1);
    click(centre_of(item("addFilesButton")));
    click(centre_of(item("addFolderButton")));
    EXPECT_EQ(calls, (std::vector<std::string>{"clear", "add files", "add folder"}));
    // The folder button's right edge is expected at 22 + 8 + 400 - 8 = 422, with a pixel of slack
    // for fractional label widths.
    EXPECT_NEAR(in_scene(item("addFolderButton")).right(), 22 + 8 + 400 - 8, 1);
}

TEST_F(FullView, TheBottomLineShowsStatusThenScanThenHintThenTip) {
    struct Case {
        const char* status;
        bool info;
        bool scanning;
        bool hover;  // the pointer on "+ Files"
        int rows;
        const char* shown;
        const char* colour;  // dark theme
    };
    // The cases set the order. No rows and no hover leave the line empty, and rows give the tip.
    // Hover shows the button's hint even with no rows. Scanning wins over the hint. A status wins
    // over scanning and takes the warning colour, while an info status takes another colour.
    const Case cases[] = {
        {"", false, false, false, 0, "", "#82958a"},
        {"", false, false, false, 12, "Double-click a track to play", "#82958a"},
        {"", false, false, true, 0, "Add files (Ctrl+O)", "#82958a"},
        {"", false, true, true, 3, "Adding your music\u2026", "#82958a"},
        {"Skipped a.mp3: broken", false, true, true, 3, "Skipped a.mp3: broken", "#f0c674"},
        {"Audio output reconnected.", true, false, false, 3, "Audio output reconnected.", "#b9edc1"},
    };
    // A point in the now-playing area. The pointer returns here after each case so that the next
    // case starts without a hover hint.
    const QPoint away(230, 150);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        set_rows(c.rows);
        face().set_status_text(QString::fromUtf8(c.status));
        face().set_status_is_info(c.info);
        face().set_scanning(c.scanning);
        QuickHarness::settle();
        move(c.hover ? centre_of(item("addFilesButton")) : away);
        QQuickItem* line = item("bottomLine");
        EXPECT_EQ(line->property("text").toString(), QString::fromUtf8(c.shown));
        EXPECT_EQ(line->property("color").value<QColor>(), colour(c.colour));
        move(away);
    }
    // Leaving the button clears the hint: back to the tip.
    face().set_status_text({});
    face().set_scanning(false);
    set_rows(2);
    move(centre_of(item("addFilesButton")));
    move(away);
    EXPECT_EQ(item("bottomLine")->property("text").toString(), QStringLiteral("Double-click a track to play"));

    // A long warning wraps within the 30 px line.
    face().set_status_text(QString(QStringLiteral("Audio read error: the stream ended early ")).repeated(3));
    QuickHarness::settle();
    // The warning runs to two lines or more, while the line keeps the column's full 416 px width.
    EXPECT_GE(item("bottomLine")->property("lineCount").toInt(), 2);
    EXPECT_EQ(item("bottomLine")->width(), 416);
}

TEST_F(FullView, TheCoverFrameShowsTheCoverOrThePlaceholder) {
    // The frame is a 92 px square, 8 px inside the now-playing row, spanning 30..122 by 78..170.
    EXPECT_EQ(in_scene(item("coverFrame")), QRectF(30, 78, 92, 92));
    QImage cover(256, 128, QImage::Format_RGB32);
    cover.fill(QColor(0, 0, 255));
    for (int x = 64; x < 192; ++x) {
        for (int y = 0; y < 128; ++y) cover.setPixelColor(x, y, QColor(255, 0, 0));  // the middle half is red
    }
    face().set_cover(true, cover);
    const QImage shown = grab();
    // 256 x 128 covers the frame at 184 x 92: the middle 92 px are the red half.
    for (int x : {36, 76, 116}) EXPECT_EQ(shown.pixelColor(x, 124), QColor(255, 0, 0)) << x;
    EXPECT_EQ(shown.pixelColor(30, 124), colour("#34413a"));  // the frame's line over the cover
    EXPECT_NE(shown.pixelColor(31, 79), QColor(255, 0, 0));    // a rounded corner

    // Without a cover the red is gone, and a placeholder is drawn in the muted text colour.
    face().set_cover(false, QImage());
    const QImage empty = grab();
    EXPECT_NE(empty.pixelColor(76, 124), QColor(255, 0, 0));
    int note = 0;
    // Every pixel of that colour inside the frame must lie in the 36 px square centred on the
    // frame's middle (76, 124), that is 58..94 by 106..142. More than 20 such pixels shows that
    // the placeholder was actually drawn.
    for (int y = 78; y < 170; ++y) {
        for (int x = 30; x < 122; ++x) {
            if (empty.pixelColor(x, y) != colour("#82958a")) continue;
            EXPECT_TRUE(x >= 58 && x < 94 && y >= 106 && y < 142) << x << "," << y;
            ++note;
        }
    }
    EXPECT_GT(note, 20);
}

// Tags are data, never markup: every text of the view is plain, whatever it shows.
TEST_F(FullView, EveryTextOfTheViewIsPlain) {
    // Bold tags and an image reference: a rich-text item would render them, while a plain one
    // shows them as characters.
    const QString markup = QStringLiteral("<b>bold</b><img src=\"file:///etc/x.png\">");
    set_rows({{markup, markup, markup}});
    face().set_current_index(0);
    face().set_track_title(markup);
    face().set_track_artist(markup);
    face().set_track_album(markup);
    face().set_status_text(markup);
    QuickHarness::settle();
    int texts = 0;
    // Walks the visual tree depth first from the content item, using an explicit stack, and checks
    // that each text item is plain. The count above 15 guards against a walk that reaches too few
    // texts.
    std::vector<QQuickItem*> pending{root()->contentItem()};
    while (!pending.empty()) {
        QQuickItem* at = pending.back();
        pending.pop_back();
        for (QQuickItem* child : at->childItems()) pending.push_back(child);
        if (!at->inherits("QQuickText")) continue;
        ++texts;
        EXPECT_EQ(at->property("textFormat").toInt(), 0 /* Text.PlainText */) << at->property("text").toString().toStdString();
    }
    EXPECT_GT(texts, 15);
    // The row holds the title as it is and hands its line the start of it that fits.
    EXPECT_EQ(item("rowTitle")->property("line").toString(), markup);
    EXPECT_TRUE(markup.startsWith(item("rowTitle")->property("text").toString()));
}

}  // namespace
}  // namespace vesnel::testing
