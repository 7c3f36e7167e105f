#pragma once
// Tests of the real QML items under the test X server: a window made from a snippet of markup
// that imports the "player" module, its rendered pixels, and pointer input through Qt's own
// event delivery.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <chrono>
#include <memory>
#include <string>

#include "ui/player_window.h"

namespace vesnel::testing {

class QuickHarness {
public:
    // Loads `qml` (a Window whose items carry objectName or are reachable as properties), shows
    // it and waits until it is exposed. Fails the test on a markup error.
    explicit QuickHarness(const std::string& qml);
    ~QuickHarness();

    QQuickWindow* window() const { return window_.get(); }
    // The item with this objectName.
    QQuickItem* item(const char* name) const;
    // A fresh rendering of the window.
    QImage grab() const;
    // The colour of one pixel of a fresh rendering, at window coordinates.
    QColor pixel(QPoint at) const { return grab().pixelColor(at); }

    // Pointer input in window coordinates, followed by processing of the events it caused.
    void move(QPoint to);
    void press(QPoint at);
    void release(QPoint at);
    void click(QPoint at);
    // Lets pending events, bindings and deferred deletions run.
    static void settle();

private:
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
};

// The program's own PlayerWindow, hidden, in an engine of its own. A markup that does not load
// fails the test and leaves no window.
class PlayerWindowHarness {
public:
    PlayerWindowHarness();
    ~PlayerWindowHarness();  // the window goes before its engine

    QQmlEngine& engine() { return engine_; }
    QQuickWindow* root() const { return root_.get(); }
    ui::PlayerWindow window() const { return ui::PlayerWindow(root_.get()); }
    ui::PlayerWindowHandle handle() const { return ui::PlayerWindowHandle(root_.get()); }
    // Destroys the window now.
    void close();

private:
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> root_;
};

// A poll's pause (support/poll.h) that runs the event loop, so that posted work and window
// events go on while a test waits.
void run_event_loop(std::chrono::milliseconds step);

// Resizes a shown window and waits (up to 3 s) until the X server has carried it out and the
// content has followed; fails the test otherwise.
void resize_shown(QQuickWindow* window, QSize size);
// A left click at `at` (window coordinates), then the events it caused. For tests that link Qt
// Widgets too, whose QTest mouse functions would take the application for a widget one.
void click_at(QQuickWindow* window, QPoint at);
// A wheel turn of `angle` eighths of a degree at `at` (window coordinates), then the events it
// caused.
void wheel_at(QQuickWindow* window, QPoint at, QPoint angle);
// The view-mode flags in argument order as a text of four digits, "1011" for dark, not compact,
// pinned and auto-float.
std::string view_flags(bool dark, bool compact, bool pinned, bool auto_float);

// The centre of an item, in window coordinates.
QPoint centre_of(const QQuickItem* item);
// Where an item's local point lies in the window.
QPoint in_window(const QQuickItem* item, QPointF local);

}  // namespace vesnel::testing
