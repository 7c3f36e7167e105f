// SliderBar through the real markup: the click, the drag and the release outside, the knob, and
// the accessibility actions.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QVariantList>
#include <gtest/gtest.h>

#include "support/quick_harness.h"

namespace vesnel::testing {
namespace {

const char* const slider_qml = R"(
import QtQuick
import player
Window {
    width: 300; height: 100; color: "#ff00ff"
    property var sent: []
    property real value: 0.25
    property bool on: true
    SliderBar {
        objectName: "bar"; x: 20; y: 30; width: 200; height: 24
        value: parent.Window.window.value
        enabled: parent.Window.window.on
        onChanged: v => { const s = parent.Window.window.sent; s.push(v); parent.Window.window.sent = s }
    }
}
)";

std::vector<double> sent(QuickHarness& h) {
    std::vector<double> values;
    for (const QVariant& v : h.window()->property("sent").toList()) values.push_back(v.toDouble());
    return values;
}

// Where a fraction of the bar lies on its middle line, in window coordinates.
QPoint at(QQuickItem* bar, double x) { return in_window(bar, QPointF(x, 12)); }

// How far the accent reaches along the middle line, in bar pixels: the fill, and over its end
// the knob, whose right edge lies at (width - 10) * shown + 10.
int accent_end(QuickHarness& h, QQuickItem* bar) {
    const QImage image = h.grab();
    const QColor accent(QStringLiteral("#b9edc1"));
    int end = 0;
    for (int x = 0; x < int(bar->width()); ++x) {
        if (image.pixelColor(at(bar, x)) == accent) end = x + 1;
    }
    return end;
}

QAccessibleInterface* accessible_slider(QQuickItem* bar) {
    for (QQuickItem* child : bar->childItems()) {
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(child);
        if (a11y && a11y->role() == QAccessible::Slider) return a11y;
    }
    return nullptr;
}

TEST(SliderBar, AClickReportsTheFractionUnderThePointerAtRelease) {
    QuickHarness h(slider_qml);
    QQuickItem* bar = h.item("bar");
    h.click(at(bar, 0));
    h.click(at(bar, 199));
    h.click(at(bar, 50));
    const std::vector<double> values = sent(h);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], 0.0);
    EXPECT_DOUBLE_EQ(values[1], 199.0 / 200.0);
    EXPECT_DOUBLE_EQ(values[2], 0.25);
}

TEST(SliderBar, ADragShowsThePointerAndAReleaseOutsideReportsNothing) {
    QuickHarness h(slider_qml);
    QQuickItem* bar = h.item("bar");
    EXPECT_NEAR(accent_end(h, bar), 190 * 0.25 + 10, 1);

    h.press(at(bar, 100));
    EXPECT_NEAR(accent_end(h, bar), 190 * 0.5 + 10, 1);
    h.move(at(bar, 260));  // past the right end: full
    EXPECT_NEAR(accent_end(h, bar), 200, 1);
    h.release(at(bar, 260));
    EXPECT_TRUE(sent(h).empty());
    EXPECT_NEAR(accent_end(h, bar), 190 * 0.25 + 10, 1);  // back to value

    // Dragged outside and back in before the release: that is a click.
    h.press(at(bar, 100));
    h.move(at(bar, -40));
    h.move(at(bar, 150));
    h.release(at(bar, 150));
    ASSERT_EQ(sent(h).size(), 1u);
    EXPECT_DOUBLE_EQ(sent(h)[0], 0.75);
}

TEST(SliderBar, DisabledHasNoKnobIgnoresThePointerButKeepsItsActions) {
    QuickHarness h(slider_qml);
    QQuickItem* bar = h.item("bar");
    const QColor accent(QStringLiteral("#b9edc1"));
    // The knob (10 px, accent) stands out above and below the 4 px track.
    const QPoint above_track = in_window(bar, QPointF(0.25 * 190 + 5, 8));
    EXPECT_EQ(h.pixel(above_track), accent);

    h.window()->setProperty("on", false);
    QuickHarness::settle();
    EXPECT_NE(h.pixel(above_track), accent);
    h.click(at(bar, 100));
    EXPECT_TRUE(sent(h).empty());

    QAccessibleInterface* a11y = accessible_slider(bar);
    ASSERT_NE(a11y, nullptr);
    a11y->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    QuickHarness::settle();
    ASSERT_EQ(sent(h).size(), 1u);
    EXPECT_DOUBLE_EQ(sent(h)[0], 0.26);
}

TEST(SliderBar, AccessibilityReadsTheValueAndActsThroughChanged) {
    QuickHarness h(slider_qml);
    QQuickItem* bar = h.item("bar");
    QAccessibleInterface* a11y = accessible_slider(bar);
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Playback position"));
    QAccessibleValueInterface* value = a11y->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->currentValue().toDouble(), 0.25);
    EXPECT_EQ(value->minimumValue().toDouble(), 0.0);
    EXPECT_EQ(value->maximumValue().toDouble(), 1.0);
    EXPECT_FALSE(value->minimumStepSize().isValid());  // no step is reported
    const QStringList actions = a11y->actionInterface()->actionNames();
    EXPECT_TRUE(actions.contains(QAccessibleActionInterface::increaseAction()));
    EXPECT_TRUE(actions.contains(QAccessibleActionInterface::decreaseAction()));

    struct Case {
        double value;
        QString action;  // empty: set the value to `text`
        QVariant text;
        std::optional<double> sent;
    };
    const Case cases[] = {
        {0.995, QAccessibleActionInterface::increaseAction(), {}, 1.0},
        {0.005, QAccessibleActionInterface::decreaseAction(), {}, 0.0},
        {0.5, QAccessibleActionInterface::decreaseAction(), {}, 0.49},
        {0.5, {}, QStringLiteral("0.3"), 0.3},
        {0.5, {}, QStringLiteral("2"), 1.0},
        {0.5, {}, QStringLiteral("-1"), 0.0},
        {0.5, {}, 0.7, 0.7},
        {0.5, {}, QStringLiteral("half"), std::nullopt},
        {0.5, {}, QStringLiteral("nan"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.toStdString() + c.text.toString().toStdString());
        h.window()->setProperty("sent", QVariantList());
        h.window()->setProperty("value", c.value);
        QuickHarness::settle();
        if (c.action.isEmpty()) {
            value->setCurrentValue(c.text);
        } else {
            a11y->actionInterface()->doAction(c.action);
        }
        QuickHarness::settle();
        const std::vector<double> values = sent(h);
        if (c.sent) {
            ASSERT_EQ(values.size(), 1u);
            EXPECT_DOUBLE_EQ(values[0], *c.sent);
        } else {
            EXPECT_TRUE(values.empty());
        }
        // The action moves nothing by itself: the value is the slider's user's.
        EXPECT_EQ(value->currentValue().toDouble(), c.value);
    }
}

}  // namespace
}  // namespace vesnel::testing
