// Texts that show outside data take their string literally: markup in a tag neither styles the
// text nor loads anything.

#include <gtest/gtest.h>

#include "support/quick_harness.h"

namespace vesnel::testing {
namespace {

TEST(PlainText, MarkupInATagIsShownAsItsCharacters) {
    QuickHarness h(R"(
import QtQuick
import player
Window {
    width: 400; height: 100
    PlainText { objectName: "tag"; text: "<b>x</b><img src='file:///nonexistent.png'>" }
    PlainText { objectName: "plain"; text: "x" }
    Text { objectName: "rich"; text: "<b>x</b>"; textFormat: Text.RichText }
}
)");
    QQuickItem* tag = h.item("tag");
    EXPECT_EQ(tag->property("text").toString(), QStringLiteral("<b>x</b><img src='file:///nonexistent.png'>"));
    // Shown as text, the tag is many characters wide; as markup it would be one bold x.
    EXPECT_GT(tag->implicitWidth(), 20 * h.item("plain")->implicitWidth());
    EXPECT_LT(h.item("rich")->implicitWidth(), 3 * h.item("plain")->implicitWidth());
}

}  // namespace
}  // namespace vesnel::testing
