// The full player view through the real markup in the program's own PlayerWindow: its layout
// and looks by pixels, and its controls driven with the mouse and the accessibility actions.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <gtest/gtest.h>

#include "full_view_harness.h"

namespace vesnel::testing {
namespace {

TEST_F(FullView, Debug) {
    set_rows(3);
    EXPECT_EQ(items("rowTitle").size(), 3u);
    grab().save("/tmp/q/debug.png");
}

}  // namespace
}  // namespace vesnel::testing
