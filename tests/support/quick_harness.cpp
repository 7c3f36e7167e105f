/*
 * Runs real QML under Qt's event delivery for tests. QuickHarness compiles markup in its own
 * engine, shows the resulting window and waits for it to be exposed. Its pointer methods send
 * input through QTest on that window and then call settle(), so a test sees the effects before its
 * next step. PlayerWindowHarness builds the program's own window with ui::create_player_window
 * instead of from markup. The free helpers act on any QQuickWindow and, except for run_event_loop,
 * also finish with settle().
 */
#include "support/quick_harness.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>


namespace vesnel::testing {

QuickHarness::QuickHarness(const std::string& qml) {
    ui::prepare_engine(engine_);
    QQmlComponent component(&engine_);
    component.setData(QByteArray::fromStdString(qml), QUrl(QStringLiteral("qrc:/test/harness.qml")));
    std::unique_ptr<QObject> object(component.create());
    if (!object) {
        ADD_FAILURE() << component.errorString().toStdString();
        return;
    }
    window_.reset(qobject_cast<QQuickWindow*>(object.release()));
    if (!window_) {
        ADD_FAILURE() << "the markup is not a Window";
        return;
    }
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get())) ADD_FAILURE() << "the window was never exposed";
    // Lets the first bindings and layout run, so items have their sizes before the test reads
    // them.
    settle();
}

QuickHarness::~QuickHarness() {
    // Destroys the window explicitly and then settles, so its deferred deletions run while engine_
    // still exists.
    window_.reset();
    settle();
}

QQuickItem* QuickHarness::item(const char* name) const {
    const QString wanted = QString::fromLatin1(name);
    QQuickItem* found = nullptr;
    if (window_) {
        found = window_->findChild<QQuickItem*>(wanted);
        // Falls back to the children of the content item when the search from the window finds
        // nothing.
        if (!found) found = window_->contentItem()->findChild<QQuickItem*>(wanted);
    }
    if (!found) ADD_FAILURE() << "no item named " << name;
    return found;
}

QImage QuickHarness::grab() const {
    settle();
    // Settles first so the picture includes changes from bindings that were still pending.
    return window_->grabWindow();
}

void QuickHarness::move(QPoint to) {
    QTest::mouseMove(window_.get(), to);
    settle();
}

void QuickHarness::press(QPoint at) {
    QTest::mousePress(window_.get(), Qt::LeftButton, Qt::NoModifier, at);
    settle();
}

void QuickHarness::release(QPoint at) {
    QTest::mouseRelease(window_.get(), Qt::LeftButton, Qt::NoModifier, at);
    settle();
}

// Each half settles on its own, so handlers for the press have run before the release arrives.
void QuickHarness::click(QPoint at) {
    press(at);
    release(at);
}

void QuickHarness::settle() {
    // A round can post new deferred deletions or events; the next round handles them, up to three
    // levels deep.
    for (int i = 0; i < 3; ++i) {
        // Called outside a running loop, processEvents would not delete objects passed to
        // deleteLater, so those deletions are delivered explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

PlayerWindowHarness::PlayerWindowHarness() {
    ui::prepare_engine(engine_);
    Result<std::unique_ptr<QQuickWindow>> created = ui::create_player_window(engine_);
    if (created) {
        root_ = std::move(created).value();
    } else {
        // On failure root_ stays null, and root(), window() and handle() then wrap a null window.
        ADD_FAILURE() << created.error();
    }
}

PlayerWindowHarness::~PlayerWindowHarness() { close(); }

void PlayerWindowHarness::close() {
    // The window goes while engine_ still exists; the settle then runs the deletions it caused.
    root_.reset();
    QuickHarness::settle();
}

void run_event_loop(std::chrono::milliseconds step) { QTest::qWait(static_cast<int>(step.count())); }

void resize_shown(QQuickWindow* window, QSize size) {
    window->resize(size);
    // The window system confirms sizes late: once the X server has answered all that was asked
    // so far, no confirmation of an earlier size can still come after this one's.
    QGuiApplication::sync();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->contentItem()->size() == QSizeF(size); }, 3000))
        << "the window stayed " << window->width() << "x" << window->height();
    QuickHarness::settle();
}

void click_at(QQuickWindow* window, QPoint at) {
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
    QuickHarness::settle();
}

void wheel_at(QQuickWindow* window, QPoint at, QPoint angle) {
    // No pixel delta is given, only the angle delta; the global position comes from the window's
    // own mapping. sendEvent delivers synchronously.
    QWheelEvent event(QPointF(at), QPointF(window->mapToGlobal(at)), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &event);
    QuickHarness::settle();
}

std::string view_flags(bool dark, bool compact, bool pinned, bool auto_float) {
    std::string digits;
    // For example, (true, false, true, true) gives "1011".
    for (bool flag : {dark, compact, pinned, auto_float}) digits += flag ? '1' : '0';
    return digits;
}

QPoint centre_of(const QQuickItem* item) {
    // For example, a 100x40 item whose top left lies at scene point (10, 20) gives (60, 40).
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

QPoint in_window(const QQuickItem* item, QPointF local) { return item->mapToScene(local).toPoint(); }

}  // namespace vesnel::testing
