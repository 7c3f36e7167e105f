// IconButton through the real markup: looks by state in both themes, widths, icon versus label,
// the hover hint, clicks and the accessibility default action.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QQmlProperty>
#include <gtest/gtest.h>

#include "support/quick_harness.h"

namespace vesnel::testing {
namespace {

// Buttons spread over a window whose own background is neither theme's, so a wrong fill shows.
const char* const buttons_qml = R"(
import QtQuick
import player
Window {
    width: 420; height: 200; color: "#ff00ff"
    property bool dark: true
    property string hint: StatusHint.text
    property int clicks: 0
    property bool showSecond: true
    Component.onCompleted: Theme.dark = Qt.binding(() => dark)
    IconButton { objectName: "plain"; x: 10; y: 10; icon: "icon-play"; hint: "Plain"; onClicked: clicks++ }
    IconButton { objectName: "checked"; x: 60; y: 10; icon: "icon-play"; checked: true; hint: "Checked" }
    IconButton { objectName: "primary"; x: 110; y: 10; icon: "icon-play"; primary: true; hint: "Primary" }
    IconButton { objectName: "primaryChecked"; x: 170; y: 10; icon: "icon-play"; primary: true; checked: true }
    IconButton { objectName: "disabled"; x: 230; y: 10; icon: "icon-play"; enabled: false; hint: "Off"; onClicked: clicks++ }
    IconButton { objectName: "mini"; x: 10; y: 80; label: "Mini"; icon: "icon-play" }
    IconButton { objectName: "round36"; x: 120; y: 80; icon: "icon-play"; primary: true; size: 36; width: 36 }
    IconButton { objectName: "twinA"; x: 180; y: 80; icon: "icon-play"; hint: "Same" }
    IconButton { objectName: "twinB"; x: 230; y: 80; icon: "icon-play"; hint: "Same" }
    Loader {
        active: showSecond
        x: 300; y: 80
        sourceComponent: Component { IconButton { objectName: "second"; icon: "icon-play"; hint: "Second" } }
    }
}
)";

QColor colour(const char* rrggbb) { return QColor(QString::fromLatin1(rrggbb)); }

// a over b at opacity.
QColor blend(QColor a, QColor b, double opacity) {
    auto mix = [&](int x, int y) { return int(std::lround(x * opacity + y * (1 - opacity))); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string text(QColor c) { return c.name().toStdString(); }

// The box fill, sampled clear of the border and the icon, and the icon colour, sampled in the
// middle of the play triangle (fully covered, so unblended).
struct Look {
    QColor box;
    QColor icon;
};

Look look_of(QuickHarness& h, const char* name) {
    QQuickItem* button = h.item(name);
    const QImage image = h.grab();
    const QPoint box = in_window(button, QPointF(4, button->height() / 2));
    // The triangle's centre of mass sits a little right of the icon's centre.
    const QPoint icon = in_window(button, QPointF(button->width() / 2 + 1, button->height() / 2));
    return {image.pixelColor(box), image.pixelColor(icon)};
}

struct Palette {
    QColor surface, text_primary, text_muted, accent, accent_hover, on_accent, checked_background,
        hover_background;
};

const Palette dark{colour("#1c2421"), colour("#f0f5f0"), colour("#82958a"), colour("#b9edc1"),
                   colour("#d2f5d7"), colour("#183320"), colour("#294233"), colour("#29352f")};
const Palette light{colour("#ffffff"), colour("#17291c"), colour("#5b7063"), colour("#286b3e"),
                    colour("#347f4b"), colour("#ffffff"), colour("#dcf0e0"), colour("#e9f1eb")};

class IconButtonTheme : public ::testing::TestWithParam<bool> {};

TEST_P(IconButtonTheme, LooksFollowStateInOrder) {
    const bool is_dark = GetParam();
    const Palette& p = is_dark ? dark : light;
    QuickHarness h(buttons_qml);
    h.window()->setProperty("dark", is_dark);
    h.move(QPoint(400, 190));  // nothing hovered

    struct Case {
        const char* button;
        bool hover;
        QColor box;
        QColor icon;
    };
    const Case cases[] = {
        {"plain", false, p.surface, p.text_primary},
        {"plain", true, p.hover_background, p.text_primary},
        {"checked", false, p.checked_background, p.accent},
        {"checked", true, p.checked_background, p.accent},  // checked wins over hovered
        {"primary", false, p.accent, p.on_accent},
        {"primary", true, p.accent_hover, p.on_accent},
        {"primaryChecked", false, p.accent, p.on_accent},  // primary wins over checked
        {"disabled", false, p.surface, blend(p.text_muted, p.surface, 0.45)},
        {"disabled", true, p.surface, blend(p.text_muted, p.surface, 0.45)},  // no hover look
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.hover ? " hovered" : ""));
        h.move(c.hover ? centre_of(h.item(c.button)) : QPoint(400, 190));
        const Look seen = look_of(h, c.button);
        EXPECT_TRUE(near(seen.box, c.box)) << text(seen.box) << " want " << text(c.box);
        EXPECT_TRUE(near(seen.icon, c.icon)) << text(seen.icon) << " want " << text(c.icon);
    }
}

TEST_P(IconButtonTheme, BorderIsAccentWhenCheckedElseBorderColour) {
    const bool is_dark = GetParam();
    QuickHarness h(buttons_qml);
    h.window()->setProperty("dark", is_dark);
    h.move(QPoint(400, 190));
    const QImage image = h.grab();
    // The 1 px border on the left edge, halfway down.
    auto edge = [&](const char* name) {
        QQuickItem* b = h.item(name);
        return image.pixelColor(in_window(b, QPointF(0, b->height() / 2)));
    };
    EXPECT_TRUE(near(edge("plain"), colour(is_dark ? "#34413a" : "#dce5dd"))) << text(edge("plain"));
    EXPECT_TRUE(near(edge("checked"), colour(is_dark ? "#b9edc1" : "#286b3e"))) << text(edge("checked"));
}

INSTANTIATE_TEST_SUITE_P(Themes, IconButtonTheme, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& theme) { return theme.param ? "Dark" : "Light"; });

QQuickItem* box_of(QQuickItem* button) { return button->childItems().at(0); }

TEST(IconButton, WidthsAndShapes) {
    QuickHarness h(buttons_qml);
    QQuickItem* plain = h.item("plain");
    EXPECT_EQ(plain->width(), 34);
    EXPECT_EQ(box_of(plain)->height(), 32);
    EXPECT_EQ(box_of(plain)->property("radius").toDouble(), 8);
    EXPECT_EQ(QQmlProperty::read(box_of(plain), "border.width").toDouble(), 1);

    QQuickItem* primary = h.item("primary");
    EXPECT_EQ(primary->width(), 46);
    EXPECT_EQ(box_of(primary)->height(), 46);
    EXPECT_EQ(box_of(primary)->property("radius").toDouble(), 23);
    EXPECT_EQ(QQmlProperty::read(box_of(primary), "border.width").toDouble(), 0);
    // A circle: its corner shows the window, not the accent.
    EXPECT_EQ(h.pixel(in_window(primary, QPointF(2, 2))), colour("#ff00ff"));

    QQuickItem* round = h.item("round36");
    EXPECT_EQ(round->width(), 36);
    EXPECT_EQ(box_of(round)->property("radius").toDouble(), 18);

    QQuickItem* mini = h.item("mini");
    QQuickItem* label = box_of(mini)->childItems().at(0);
    EXPECT_EQ(mini->width(), label->implicitWidth() + 24);
    EXPECT_GT(label->implicitWidth(), 10);
}

// The icon child exists exactly while the label is empty.
int icon_children(QQuickItem* button) {
    int found = 0;
    for (QObject* o : button->findChildren<QObject*>()) {
        if (QString::fromLatin1(o->metaObject()->className()).startsWith(QStringLiteral("IconButtonContent"))) ++found;
    }
    return found;
}

TEST(IconButton, LabelHidesTheIconAndClearingItBringsItBack) {
    QuickHarness h(buttons_qml);
    QQuickItem* mini = h.item("mini");
    EXPECT_EQ(icon_children(mini), 0);
    EXPECT_EQ(icon_children(h.item("plain")), 1);

    mini->setProperty("label", QString());
    QuickHarness::settle();
    EXPECT_EQ(icon_children(mini), 1);
    EXPECT_EQ(mini->width(), 34);
    mini->setProperty("label", QStringLiteral("Mini"));
    QuickHarness::settle();
    EXPECT_EQ(icon_children(mini), 0);
}

QString hint(QuickHarness& h) { return h.window()->property("hint").toString(); }

TEST(IconButton, HoverPublishesTheHintAndLeavingClearsOnlyItsOwn) {
    QuickHarness h(buttons_qml);
    h.move(QPoint(400, 190));
    EXPECT_EQ(hint(h), QString());

    h.move(centre_of(h.item("plain")));
    EXPECT_EQ(hint(h), QStringLiteral("Plain"));
    // Straight from one button to the next: the second one's hint stays.
    h.move(centre_of(h.item("checked")));
    EXPECT_EQ(hint(h), QStringLiteral("Checked"));
    h.move(QPoint(400, 190));
    EXPECT_EQ(hint(h), QString());

    // A label button's hint is its label.
    h.move(centre_of(h.item("mini")));
    EXPECT_EQ(hint(h), QStringLiteral("Mini"));

    // Two buttons with one hint: the toolkit enters the second before it leaves the first,
    // and that leave clears the hint they share.
    h.move(centre_of(h.item("twinA")));
    EXPECT_EQ(hint(h), QStringLiteral("Same"));
    h.move(centre_of(h.item("twinB")));
    EXPECT_EQ(hint(h), QString());

    // A disabled button publishes nothing.
    h.move(centre_of(h.item("disabled")));
    EXPECT_EQ(hint(h), QString());
}

TEST(IconButton, AButtonDestroyedWhileHoveredTakesItsHintAlong) {
    QuickHarness h(buttons_qml);
    h.move(centre_of(h.item("second")));
    EXPECT_EQ(hint(h), QStringLiteral("Second"));
    h.window()->setProperty("showSecond", false);
    QuickHarness::settle();
    EXPECT_EQ(hint(h), QString()) << "the hint named a button that is gone";

    // One destroyed while another's hint shows leaves that one alone.
    h.window()->setProperty("showSecond", true);
    QuickHarness::settle();
    h.move(centre_of(h.item("plain")));
    h.window()->setProperty("showSecond", false);
    QuickHarness::settle();
    EXPECT_EQ(hint(h), QStringLiteral("Plain"));
}

int clicks(QuickHarness& h) { return h.window()->property("clicks").toInt(); }

TEST(IconButton, ClicksAndTheDefaultActionOnlyWhileEnabled) {
    QuickHarness h(buttons_qml);
    h.click(centre_of(h.item("plain")));
    EXPECT_EQ(clicks(h), 1);
    h.click(centre_of(h.item("disabled")));
    EXPECT_EQ(clicks(h), 1);

    // Pressed on the button, released outside: no click.
    h.press(centre_of(h.item("plain")));
    h.release(QPoint(400, 190));
    EXPECT_EQ(clicks(h), 1);

    for (const char* name : {"plain", "disabled"}) {
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(h.item(name));
        ASSERT_NE(a11y, nullptr);
        EXPECT_EQ(a11y->role(), QAccessible::Button);
        a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QuickHarness::settle();
    }
    EXPECT_EQ(clicks(h), 2);

    EXPECT_EQ(QAccessible::queryAccessibleInterface(h.item("plain"))->text(QAccessible::Name), QStringLiteral("Plain"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(h.item("mini"))->text(QAccessible::Name), QStringLiteral("Mini"));
}

}  // namespace
}  // namespace vesnel::testing
