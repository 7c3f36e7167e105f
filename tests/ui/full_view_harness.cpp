/*
 * Sets up the full player fixture. SetUp connects every PlayerWindow handler so that each call
 * appends a one-line record to `calls`. It then shows the window, waits until it is exposed, and
 * asserts the 460 x 660 default size. Items are found by objectName through the visual tree. The
 * grab, row-setting and mouse helpers each settle the scene, before grabbing or after the event,
 * so a test can assert straight away.
 */
#include "full_view_harness.h"

#include <QTest>

namespace vesnel::testing {

void FullView::SetUp() {
    ASSERT_NE(root(), nullptr);
    ui::PlayerWindow w = face();
    // Each handler turns its arguments into one line, such as "view 0011" from four bools or "seek
    // 0.25" from QString::number, so tests compare plain strings.
    auto record = [this](std::string line) { calls.push_back(std::move(line)); };
    w.on_action([record](const QString& key) { record("action " + key.toStdString()); });
    w.on_set_view_mode([record](bool dark, bool compact, bool pinned, bool auto_float) {
        record("view " + std::to_string(dark) + std::to_string(compact) + std::to_string(pinned) +
               std::to_string(auto_float));
    });
    w.on_set_volume([record](float v) { record("volume " + QString::number(v).toStdString()); });
    w.on_seek_to([record](float f) { record("seek " + QString::number(f).toStdString()); });
    w.on_play_row([record](int row) { record("play " + std::to_string(row)); });
    w.on_remove_row([record](int row) { record("remove " + std::to_string(row)); });
    w.on_move_row([record](int from, int to) { record("move " + std::to_string(from) + " " + std::to_string(to)); });
    w.on_clear_queue([record] { record("clear"); });
    w.on_add_files([record] { record("add files"); });
    w.on_add_folder([record] { record("add folder"); });
    root()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root()));
    // The layout tests' pixel numbers all assume this default size.
    ASSERT_EQ(root()->size(), QSize(460, 660));
    QuickHarness::settle();
}

namespace {
// By the visual tree: the list's rows are its content item's children, not its QObject children.
void collect(QQuickItem* at, const QString& name, std::vector<QQuickItem*>& found) {
    if (at->objectName() == name) found.push_back(at);
    for (QQuickItem* child : at->childItems()) collect(child, name, found);
}
}  // namespace

// Returns the first match in depth-first order. A missing name records a test failure and yields
// null.
QQuickItem* FullView::item(const char* name) const {
    const std::vector<QQuickItem*> all = items(name);
    if (all.empty()) {
        ADD_FAILURE() << "no item named " << name;
        return nullptr;
    }
    return all.front();
}

std::vector<QQuickItem*> FullView::items(const char* name) const {
    std::vector<QQuickItem*> found;
    collect(root()->contentItem(), QString::fromLatin1(name), found);
    return found;
}

void FullView::set_rows(int n) {
    std::vector<ui::QueueRowData> rows;
    for (int i = 0; i < n; ++i) {
        const QString number = QString::number(i);
        // Durations run from 3:00 to 3:09 and then repeat, through i % 10.
        rows.push_back({QStringLiteral("Artist ") + number, QStringLiteral("3:0%1").arg(i % 10),
                        QStringLiteral("Title ") + number});
    }
    set_rows(std::move(rows));
}

void FullView::set_rows(std::vector<ui::QueueRowData> rows) {
    face().set_queue(std::make_unique<ui::QueueModel>(std::move(rows)));
    QuickHarness::settle();
}

QImage FullView::grab() const {
    // Settles first so that pending property changes are drawn in the grabbed frame.
    QuickHarness::settle();
    return root()->grabWindow();
}

void FullView::resize(int width, int height) {
    resize_shown(root(), QSize(width, height));
    lay_out();
}

void FullView::move(QPoint to) {
    QTest::mouseMove(root(), to);
    QuickHarness::settle();
}

void FullView::press(QPoint at) {
    QTest::mousePress(root(), Qt::LeftButton, Qt::NoModifier, at);
    QuickHarness::settle();
}

void FullView::release(QPoint at) {
    QTest::mouseRelease(root(), Qt::LeftButton, Qt::NoModifier, at);
    QuickHarness::settle();
}

void FullView::click(QPoint at) {
    // A click is two separate events with a settle after each, not one synthesized click.
    press(at);
    release(at);
}

void FullView::double_click(QPoint at) {
    QTest::mouseDClick(root(), Qt::LeftButton, Qt::NoModifier, at);
    QuickHarness::settle();
}

QColor colour(const char* name) { return QColor(QString::fromLatin1(name)); }

}  // namespace vesnel::testing
