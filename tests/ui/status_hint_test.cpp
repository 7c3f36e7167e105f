// The bottom line's hint in the program's own window: a button that goes away under the
// pointer takes its hint along, so the line never names a button that is no longer there.

#include <QQuickItem>
#include <gtest/gtest.h>

#include "full_view_harness.h"

namespace vesnel::testing {
namespace {

class StatusHintTest : public FullView {
protected:
    QString bottom_line() { return item("bottomLine")->property("text").toString(); }
};

TEST_F(StatusHintTest, MovingARowDownDropsTheHintOfTheButtonsItLeftBehind) {
    set_rows(3);
    face().set_selected_index(0);
    lay_out();
    QQuickItem* down = item("moveDownButton");
    ASSERT_NE(down, nullptr);
    const QPoint at = centre_of(down);
    move(at);
    EXPECT_EQ(bottom_line(), QStringLiteral("Move down (Alt+Down)"));

    // The selection follows the row, so these buttons go and the next row's come.
    click(at);
    EXPECT_EQ(calls, std::vector<std::string>{"move 0 1"});
    EXPECT_EQ(face().selected_index(), 1);
    EXPECT_EQ(bottom_line(), QStringLiteral("Double-click a track to play"));
}

TEST_F(StatusHintTest, BackFromTheMiniPlayerTheLineDoesNotNameItsButton) {
    set_rows(2);
    face().set_compact(true);
    lay_out();
    const QPoint at = centre_of(item("miniExpand"));
    move(at);
    click(at);
    EXPECT_EQ(calls, std::vector<std::string>{"view 1000"});
    face().set_compact(false);  // what the view-mode handler does
    lay_out();
    move(QPoint(230, 580));  // the pointer moves on, to the queue frame below the rows
    EXPECT_EQ(bottom_line(), QStringLiteral("Double-click a track to play"));
}

}  // namespace
}  // namespace vesnel::testing
