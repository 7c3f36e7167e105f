#pragma once
// The program's PlayerWindow shown at its default 460 x 660 on the test X server, with its
// callbacks recorded, for the full player's tests.

#include <QQuickItem>
#include <QString>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/quick_harness.h"
#include "ui/player_window.h"
#include "ui/queue_model.h"

namespace vesnel::testing {

class FullView : public ::testing::Test {
protected:
    void SetUp() override;

    ui::PlayerWindow face() const { return harness_.window(); }
    QQuickWindow* root() const { return harness_.root(); }
    // The item with this objectName among the view's items (the first one found).
    QQuickItem* item(const char* name) const;
    // Every item with this objectName, in no particular order.
    std::vector<QQuickItem*> items(const char* name) const;
    // A queue of `n` rows "Title i" / "Artist i" / "3:0i", or the rows given.
    void set_rows(int n);
    void set_rows(std::vector<ui::QueueRowData> rows);

    QImage grab() const;
    // Resizes the window and waits until the view has laid itself out at the new size.
    void resize(int width, int height);
    // Lets the positioners and layouts run (they run before a frame is drawn).
    void lay_out() const { (void)grab(); }
    void move(QPoint to);
    void press(QPoint at);
    void release(QPoint at);
    void click(QPoint at);
    void double_click(QPoint at);

    // What the callbacks were asked, one line each ("seek 0.5", "move 1 2", …).
    std::vector<std::string> calls;

    PlayerWindowHarness harness_;
};

// A colour by its #rrggbb name.
QColor colour(const char* name);

}  // namespace vesnel::testing
