// The queue list and its rows in the program's own PlayerWindow: what a row shows for the
// current and the selected track, selection and play by the mouse, the row buttons, scrolling a
// row into view, and the list across model replacements and long queues.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include "full_view_harness.h"

namespace vesnel::testing {
namespace {

class QueueList : public FullView {
protected:
    // The row showing queue index `index`, or nothing when none exists for it.
    QQuickItem* row(int index) const {
        for (QQuickItem* r : rows()) {
            if (r->property("index").toInt() == index && r->isVisible()) return r;
        }
        return nullptr;
    }
    std::vector<QQuickItem*> rows() const {
        std::vector<QQuickItem*> found;
        if (QQuickItem* list = view()) {
            for (QQuickItem* child : list->property("contentItem").value<QQuickItem*>()->childItems()) {
                if (child->property("title").isValid()) found.push_back(child);
            }
        }
        return found;
    }
    QQuickItem* view() const { return items("queueRows").empty() ? nullptr : items("queueRows").front(); }
    double offset() const { return view()->property("contentY").toDouble(); }
    void set_offset(double y) {
        view()->setProperty("contentY", y);
        lay_out();
    }
    // A named item inside one row.
    static QQuickItem* in_row(QQuickItem* row, const char* name) {
        std::vector<QQuickItem*> pending{row};
        while (!pending.empty()) {
            QQuickItem* at = pending.back();
            pending.pop_back();
            if (at->objectName() == QLatin1String(name)) return at;
            for (QQuickItem* c : at->childItems()) pending.push_back(c);
        }
        return nullptr;
    }
    void select(int index) {
        face().set_selected_index(index);
        lay_out();
    }
};

QRectF in_scene(const QQuickItem* item) {
    return QRectF(item->mapToScene(QPointF(0, 0)), QSizeF(item->width(), item->height()));
}

TEST_F(QueueList, ExistsOnlyWithRowsAndItsRowsFillTheFrame) {
    EXPECT_EQ(view(), nullptr);
    EXPECT_EQ(items("emptyQueueText").size(), 1u);
    set_rows(3);
    lay_out();
    ASSERT_NE(view(), nullptr);
    EXPECT_TRUE(items("emptyQueueText").empty());
    EXPECT_EQ(in_scene(view()), QRectF(30, 412, 400, 186));
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(row(i), nullptr) << i;
        EXPECT_EQ(in_scene(row(i)), QRectF(30, 412 + 54 * i, 400, 54)) << i;
        EXPECT_EQ(in_scene(in_row(row(i), "rowLabel")).width(), 25);
    }
    set_rows(0);
    lay_out();
    EXPECT_EQ(view(), nullptr);
    EXPECT_EQ(items("emptyQueueText").size(), 1u);
}

TEST_F(QueueList, ARowShowsItsNumberOrThePlayMarkAndItsLooksByState) {
    set_rows({{QStringLiteral("Someone"), QStringLiteral("3:05"), QStringLiteral("First")},
              {QString(), QStringLiteral("\u2014"), QStringLiteral("Second")},
              {QStringLiteral("Else"), QStringLiteral("0:09"), QStringLiteral("Third")}});
    lay_out();
    auto text = [&](int r, const char* name) { return in_row(row(r), name)->property("text").toString(); };
    EXPECT_EQ(text(0, "rowLabel"), QStringLiteral("1"));
    EXPECT_EQ(text(1, "rowArtist"), QStringLiteral("Unknown artist"));
    EXPECT_EQ(text(1, "rowDuration"), QStringLiteral("\u2014"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row(0))->text(QAccessible::Name), QStringLiteral("First, Someone"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row(1))->text(QAccessible::Name), QStringLiteral("Second"));

    // Background by state, dark theme; x 300 lies right of the texts, y 5 above them.
    struct Case {
        int current, selected;
        bool hover;
        const char* background;  // of row 1
        bool accent_bar, border;
    };
    const Case cases[] = {
        {-1, -1, false, "#1c2421", false, false},
        {-1, -1, true, "#29352f", false, false},
        {-1, 1, true, "#294233", false, false},
        {1, -1, true, "#35283f", true, false},
        {1, 1, true, "#35283f", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " " + std::to_string(c.selected) + (c.hover ? " hovered" : ""));
        face().set_current_index(c.current);
        select(c.selected);
        move(c.hover ? in_window(row(1), QPointF(200, 5)) : QPoint(230, 150));
        const QImage image = grab();
        EXPECT_EQ(image.pixelColor(in_window(row(1), QPointF(200, 5))), colour(c.background));
        EXPECT_EQ(image.pixelColor(in_window(row(1), QPointF(2, 27))) == colour("#dfb9f3"), c.accent_bar);
        EXPECT_EQ(image.pixelColor(in_window(row(1), QPointF(200, 0))) == colour("#b9edc1"), c.border);
        EXPECT_EQ(text(1, "rowLabel"), c.current == 1 ? QStringLiteral("\u25b6") : QStringLiteral("2"));
        EXPECT_EQ(in_row(row(1), "rowTitle")->property("color").value<QColor>(),
                  colour(c.current == 1 ? "#dfb9f3" : "#f0f5f0"));
        // The duration on every row but the selected one, which has the buttons instead.
        EXPECT_EQ(in_row(row(1), "rowDuration") == nullptr, c.selected == 1);
        EXPECT_EQ(in_row(row(1), "removeButton") != nullptr, c.selected == 1);
    }
}

// The three buttons are 34 px each by the button's own rule: 106 px with the gaps, more than
// the 94 px box. They keep their widths, end at the box's right edge, and the text column gives
// way so that nothing overlaps.
TEST_F(QueueList, TheSelectedRowsButtonsKeepTheirWidthsAndTheTitleGivesWay) {
    const QString long_title = QString(QStringLiteral("A long title that goes on ")).repeated(4);
    set_rows({{QStringLiteral("A"), QStringLiteral("1:00"), long_title}, {QStringLiteral("B"), QStringLiteral("2:00"), long_title}});
    select(0);
    QQuickItem* up = in_row(row(0), "moveUpButton");
    QQuickItem* down = in_row(row(0), "moveDownButton");
    QQuickItem* remove = in_row(row(0), "removeButton");
    ASSERT_TRUE(up && down && remove);
    const QRectF r_up = in_scene(up), r_down = in_scene(down), r_remove = in_scene(remove);
    for (const QRectF& r : {r_up, r_down, r_remove}) EXPECT_EQ(r.width(), 34);
    EXPECT_EQ(r_down.left(), r_up.right() + 2);
    EXPECT_EQ(r_remove.left(), r_down.right() + 2);
    EXPECT_EQ(r_remove.right(), 30 + 400 - 8);  // the box's right edge
    EXPECT_EQ(r_up.top(), in_scene(row(0)).top() + 8);
    const QRectF title = in_scene(in_row(row(0), "rowTitle"));
    const QRectF other_title = in_scene(in_row(row(1), "rowTitle"));
    EXPECT_LE(title.right() + 10, r_up.left());
    EXPECT_EQ(other_title.width() - title.width(), 12);
    EXPECT_TRUE(in_row(row(0), "rowTitle")->property("truncated").toBool());
}

TEST_F(QueueList, ClickSelectsDoubleClickPlaysAndTheButtonsMoveAndRemove) {
    set_rows(5);
    lay_out();
    click(in_window(row(1), QPointF(150, 27)));
    EXPECT_EQ(face().selected_index(), 1);
    EXPECT_TRUE(calls.empty());
    double_click(in_window(row(2), QPointF(150, 27)));
    EXPECT_EQ(face().selected_index(), 2);
    EXPECT_EQ(calls, std::vector<std::string>{"play 2"});

    // The default accessibility action plays, as a double click does.
    calls.clear();
    QAccessible::queryAccessibleInterface(row(0))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QuickHarness::settle();
    EXPECT_EQ(face().selected_index(), 0);
    EXPECT_EQ(calls, std::vector<std::string>{"play 0"});

    // The buttons, against a queue the engine has not changed yet; a click on a button (single
    // or double) is the button's only.
    struct Case {
        int selected;
        const char* button;
        int rows;
        std::vector<std::string> sent;
        int selected_after;
    };
    const Case cases[] = {
        {2, "moveUpButton", 5, {"move 2 1"}, 1},
        {2, "moveDownButton", 5, {"move 2 3"}, 3},
        {0, "moveUpButton", 5, {}, 0},    // disabled on the first row
        {4, "moveDownButton", 5, {}, 4},  // and on the last
        {4, "removeButton", 5, {"remove 4"}, 3},
        {2, "removeButton", 5, {"remove 2"}, 2},
        {0, "removeButton", 1, {"remove 0"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " on " + std::to_string(c.selected));
        set_rows(c.rows);
        select(c.selected);
        calls.clear();
        QQuickItem* button = in_row(row(c.selected), c.button);
        ASSERT_NE(button, nullptr);
        click(centre_of(button));
        EXPECT_EQ(calls, c.sent);
        EXPECT_EQ(face().selected_index(), c.selected_after);
    }
    set_rows(3);
    select(1);
    calls.clear();
    const QPoint on_up = centre_of(in_row(row(1), "moveUpButton"));
    QTest::mouseDClick(root(), Qt::LeftButton, Qt::NoModifier, on_up);
    QuickHarness::settle();
    for (const std::string& call : calls) EXPECT_EQ(call.rfind("play", 0), std::string::npos) << call;

    // Hovering a row button shows its hint on the bottom line.
    select(1);
    move(centre_of(in_row(row(1), "removeButton")));
    EXPECT_EQ(item("bottomLine")->property("text").toString(), QStringLiteral("Remove (Delete)"));
}

TEST_F(QueueList, ARowIsScrolledJustIntoViewWhenTheSelectionOrTheCurrentTrackChanges) {
    set_rows(40);
    lay_out();
    const double height = view()->height();  // 186: three rows and a part
    ASSERT_EQ(height, 186);
    struct Case {
        const char* what;
        double offset_before;
        int selected, current;  // -2: leave it
        double offset_after;
    };
    const Case cases[] = {
        {"below: its bottom meets the bottom", 0, 10, -2, 54 * 11 - 186},
        {"above: its top meets the top", 54 * 20, 5, -2, 54 * 5},
        {"already visible: no scroll", 54 * 5, 7, -2, 54 * 5},
        {"none: no scroll", 54 * 5, -1, -2, 54 * 5},
        {"the current track below", 0, -2, 30, 54 * 31 - 186},
        {"the current track gone: no scroll", 300, -2, -1, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_offset(c.offset_before);
        if (c.selected != -2) select(c.selected);
        if (c.current != -2) face().set_current_index(c.current);
        lay_out();
        EXPECT_DOUBLE_EQ(offset(), c.offset_after);
        if (c.selected >= 0) {
            ASSERT_NE(row(c.selected), nullptr);
            const QRectF r = in_scene(row(c.selected));
            EXPECT_GE(r.top(), 412);
            EXPECT_LE(r.bottom(), 412 + 186);
        }
    }
}

TEST_F(QueueList, AReplacedModelKeepsTheScrollOffsetClampedToTheNewContent) {
    set_rows(40);
    lay_out();
    set_offset(54 * 20);
    set_rows(41);  // the engine's next queue, one track added
    lay_out();
    EXPECT_DOUBLE_EQ(offset(), 54 * 20);
    ASSERT_NE(row(20), nullptr);
    EXPECT_EQ(in_scene(row(20)).top(), 412);
    set_rows(10);  // shorter: as far down as it goes
    lay_out();
    EXPECT_DOUBLE_EQ(offset(), 54 * 10 - 186);
    set_rows(2);  // fits: at the top
    lay_out();
    EXPECT_DOUBLE_EQ(offset(), 0);
}

// Back from the mini player, the new list shows the current row, whatever the old one showed;
// without one it starts at the top.
TEST_F(QueueList, ANewListShowsTheCurrentRow) {
    set_rows(60);
    const struct {
        const char* what;
        int current;
        double offset_before, offset_after;
    } cases[] = {
        {"below the first screenful: its bottom meets the bottom", 40, 0, 54 * 41 - 186},
        {"in the first screenful: the top", 2, 54 * 30, 0},
        {"none: the top", -1, 54 * 30, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        face().set_current_index(c.current);
        select(45);
        set_offset(c.offset_before);
        face().set_compact(true);
        lay_out();
        face().set_compact(false);
        lay_out();
        EXPECT_DOUBLE_EQ(offset(), c.offset_after);
        if (c.current >= 0) {
            ASSERT_NE(row(c.current), nullptr);
            const QRectF r = in_scene(row(c.current));
            EXPECT_GE(r.top(), 412);
            EXPECT_LE(r.bottom(), 412 + 186);
        }
    }
    // From there on it follows the current track as before.
    face().set_current_index(50);
    lay_out();
    EXPECT_DOUBLE_EQ(offset(), 54 * 51 - 186);
}

// Only rows near the visible area exist, however long the queue, and they follow a scroll.
TEST_F(QueueList, TenThousandRowsMakeOnlyAFewRowItems) {
    set_rows(10000);
    lay_out();
    EXPECT_LT(rows().size(), 20u);
    set_offset(54 * 9000);
    ASSERT_NE(row(9000), nullptr);
    EXPECT_EQ(in_row(row(9000), "rowTitle")->property("text").toString(), QStringLiteral("Title 9000"));
    EXPECT_LT(rows().size(), 20u);
    select(9999);
    EXPECT_DOUBLE_EQ(offset(), 54 * 10000 - 186);
    EXPECT_EQ(item("queueHeading")->property("text").toString(), QStringLiteral("QUEUE  10000"));
}

// A start restores a long queue in passes, the rows before the current one coming in above it:
// each pass inserts a run of rows just above the current row and moves the current index down
// by as many. The view follows with only a screenful of new rows, however long the run.
TEST_F(QueueList, ALongRunInsertedAboveTheCurrentRowMakesOnlyAScreenfulOfRows) {
    std::vector<ui::QueueRowData> texts;
    for (int i = 0; i < 4001; ++i) texts.push_back({QString(), QString(), QStringLiteral("Title %1").arg(i)});
    ui::QueueModel& model = face().queue_model();
    // The first `before` rows and the last one (the current track), as the model's sources.
    const auto show = [&](int before) {
        std::vector<ui::QueueModel::Source> sources;
        for (int i = 0; i < before; ++i) sources.push_back(&texts[std::size_t(i)]);
        sources.push_back(&texts.back());
        const auto row_of = [](ui::QueueModel::Source s) { return static_cast<const ui::QueueRowData*>(s); };
        model.update(
            sources, nullptr, [&](std::size_t i) { return std::uint64_t(row_of(sources[i]) - texts.data()); },
            [&](ui::QueueModel::Source s) { return *row_of(s); });
        face().set_current_index(before);
    };
    show(20);
    lay_out();
    ASSERT_NE(row(20), nullptr);

    struct MadeRows : QObject {
        int made = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::ChildAdded) ++made;
            return false;
        }
    } made;
    view()->property("contentItem").value<QQuickItem*>()->installEventFilter(&made);
    for (const int before : {1000, 4000}) {
        SCOPED_TRACE(before);
        made.made = 0;
        show(before);
        lay_out();
        ASSERT_NE(row(before), nullptr);
        EXPECT_EQ(in_row(row(before), "rowTitle")->property("text").toString(), QStringLiteral("Title 4000"));
        ASSERT_NE(row(before - 1), nullptr);
        EXPECT_EQ(in_row(row(before - 1), "rowTitle")->property("text").toString(),
                  QStringLiteral("Title %1").arg(before - 1));
        EXPECT_LT(made.made, 20);
        EXPECT_LT(rows().size(), 20u);
    }
}

}  // namespace
}  // namespace vesnel::testing
