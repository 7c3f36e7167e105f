// The view switches on the program's real window under openbox: the compact 360 x 84 window
// keeps the full window's top-right corner and gives its size back, the pinned one has no
// frame and stays on top, and the focus-loss check waits for auto-float to be armed and for an
// open picker to close.

#include <QRasterWindow>
#include <QScreen>
#include <gtest/gtest.h>

#include "platform/commands.h"
#include "platform/file_dialogs.h"
#include "platform/pickers.h"
#include "platform/view_mode.h"
#include "platform/window_event_hook.h"
#include "platform/window_manager.h"
#include "support/quick_harness.h"

namespace vesnel::platform {
namespace {

using testing::wait_until;
using Strings = std::vector<std::string>;

// Each test gets a fresh player window at 500 x 700, shown and framed by the suite's window
// manager, with the window's own view-mode handler wired to apply_view_mode so that every switch
// takes the same path as at start-up.
class ViewModes : public ::testing::Test {
protected:
    // One window manager serves the whole suite and is started before any test window is shown;
    // frames, the stays-on-top state and the placement the tests check all come from it.
    static void SetUpTestSuite() { manager_ = new testing::WindowManager; }
    // Runs once after the last test, so no test window outlives the manager it was framed by.
    static void TearDownTestSuite() {
        delete manager_;
        manager_ = nullptr;
    }

    // The handler must be installed before the first switch, because switch_to only asks the
    // window and this handler is what moves and resizes it.
    void SetUp() override {
        ui::PlayerWindow window = harness_.window();
        // The window's own set-view-mode handler, as start-up installs it.
        window.on_set_view_mode([this](bool dark, bool compact, bool pinned, bool auto_float) {
            // normal_ is passed by reference: apply_view_mode keeps the full view's client size
            // there when entering compact and takes it back from there when leaving, which is why
            // tests read normal_.width and normal_.height.
            apply_view_mode(harness_.handle(), recorder_.sender, normal_, {dark, compact, pinned, auto_float});
        });
        QQuickWindow* root = harness_.root();
        // 500 x 700 is the full size the tests expect to get back after the mini player.
        root->resize(500, 700);
        root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root, 20000));
        // Every corner check below compares outer frame edges, so the test must not start before
        // the window manager has put a title bar around the window.
        ASSERT_TRUE(wait_until([root] { return root->frameMargins().top() > 0; })) << "no frame from the window manager";
    }

    QQuickWindow* root() const { return harness_.root(); }
    // The outer rectangle, title bar and borders included; a pinned window has no margins, so
    // there it equals the client rectangle.
    QRect frame() const { return root()->frameGeometry(); }
    // Outer right edge, as the switch anchors it.
    int right() const { return frame().x() + frame().width(); }

    // Puts the window's outer top-right corner at (x_right, top) and waits for it.
    void place(int x_right, int top) {
        // The outer x is the wanted right edge minus the current outer width: for place(1200, 100)
        // with an outer width of 510 the frame goes to (690, 100).
        root()->setFramePosition(QPoint(x_right - frame().width(), top));
        // The window manager moves the window asynchronously, so the position is polled until both
        // edges match.
        ASSERT_TRUE(wait_until([&] { return right() == x_right && frame().y() == top; }))
            << "at " << frame().x() << "," << frame().y() << " " << frame().width() << "x" << frame().height();
    }
    // Goes through the window's own request, so the handler installed in SetUp, and with it
    // apply_view_mode and the recorder, sees each switch; dark defaults to on and auto-float to
    // off.
    void switch_to(bool compact, bool pinned, bool dark = true, bool auto_float = false) {
        harness_.window().request_view_mode(dark, compact, pinned, auto_float);
    }
    // Waits for the size, then waits another 150 ms and checks again, so a size the window passes
    // through on its way to another one does not count as settled.
    bool settles_at(QSize size) {
        return wait_until([&] { return root()->size() == size; }) && (QTest::qWait(150), root()->size() == size);
    }

    static testing::WindowManager* manager_;
    Pickers pickers_;
    testing::PlayerWindowHarness harness_;
    testing::CommandRecorder recorder_;
    // Zeroed, so any size found here after a switch was written by apply_view_mode.
    NormalWindowSize normal_{};
};

testing::WindowManager* ViewModes::manager_ = nullptr;

// Traced: compact keeps the outer right edge at 1200 and the top at 100 while the client shrinks
// to 360 x 84; the full switch then restores 500 x 700 from normal_ at the same corner.
TEST_F(ViewModes, CompactIs360By84WithTheTopRightCornerKeptAndFullGetsItsSizeBack) {
    place(1200, 100);
    switch_to(true, false);
    ASSERT_TRUE(settles_at(QSize(360, 84)));
    EXPECT_TRUE(wait_until([&] { return right() == 1200 && frame().y() == 100; }))
        << "right " << right() << " top " << frame().y();
    EXPECT_GT(root()->frameMargins().top(), 0) << "an unpinned mini player keeps its title bar";
    // The kept size is the client size, without the frame.
    EXPECT_EQ(normal_.width, 500.0f);
    EXPECT_EQ(normal_.height, 700.0f);

    switch_to(false, false);
    ASSERT_TRUE(settles_at(QSize(500, 700)));
    EXPECT_TRUE(wait_until([&] { return right() == 1200 && frame().y() == 100; }))
        << "right " << right() << " top " << frame().y();
    // By the calls in this file the four digits are compact, pinned, auto-float and dark:
    // switch_to(true, false) with dark on gives 1001, and the full switch with dark on gives 0001.
    EXPECT_EQ(recorder_.texts(), (Strings{"SetViewFlags 1001", "SetViewFlags 0001"}));
}

TEST_F(ViewModes, PinnedMiniPlayerHasNoFrameStaysOnTopAndKeepsItsCorner) {
    place(1000, 200);
    switch_to(true, false);
    ASSERT_TRUE(settles_at(QSize(360, 84)));
    ASSERT_TRUE(wait_until([&] { return right() == 1000 && frame().y() == 200; }));

    // Pinning the mini player drops the frame; the corner test below shows the outer top-right
    // corner stays where the framed window had it.
    switch_to(true, true);
    ASSERT_TRUE(wait_until([&] { return root()->frameMargins().isNull(); })) << "the frame stays";
    EXPECT_TRUE(root()->flags().testFlag(Qt::WindowStaysOnTopHint));
    // The Qt flag alone is not enough: the test also reads the window manager's _NET_WM_STATE
    // property and waits for the ABOVE state to appear there.
    EXPECT_TRUE(wait_until([&] { return testing::net_wm_state(root()).find("_NET_WM_STATE_ABOVE") != std::string::npos; }))
        << testing::net_wm_state(root());
    EXPECT_TRUE(settles_at(QSize(360, 84)));
    EXPECT_TRUE(wait_until([&] { return right() == 1000 && frame().y() == 200; }))
        << "right " << right() << " top " << frame().y();

    // Unpinning gives the title bar and the normal stacking back, again without moving the corner.
    switch_to(true, false);
    ASSERT_TRUE(wait_until([&] { return root()->frameMargins().top() > 0; })) << "the title bar does not return";
    EXPECT_TRUE(wait_until([&] { return testing::net_wm_state(root()).find("_NET_WM_STATE_ABOVE") == std::string::npos; }));
    EXPECT_TRUE(settles_at(QSize(360, 84)));
    EXPECT_TRUE(wait_until([&] { return right() == 1000 && frame().y() == 200; }))
        << "right " << right() << " top " << frame().y();
}

// QRect's right() and bottom() are the last pixel inside, so monitor.right() + 1 and
// monitor.bottom() + 1 are the outer edges the frame is compared with.
TEST_F(ViewModes, AFullWindowThatWouldLeaveTheMonitorIsMovedBackOntoIt) {
    const QRect monitor = root()->screen()->geometry();
    switch_to(true, false);
    ASSERT_TRUE(settles_at(QSize(360, 84)));
    // The mini player near the bottom right corner: the full window cannot keep that corner.
    place(monitor.right() + 1, monitor.bottom() - 150);
    switch_to(false, false);
    ASSERT_TRUE(settles_at(QSize(500, 700)));
    EXPECT_TRUE(wait_until([&] { return frame().y() + frame().height() == monitor.bottom() + 1; }))
        << "top " << frame().y() << " height " << frame().height();
    EXPECT_EQ(right(), monitor.right() + 1);
}

// Changes that leave the compact state as it is are recorded and sent as SetViewFlags but neither
// resize the window nor close the settings page.
TEST_F(ViewModes, FlagChangesThatKeepTheViewResizeNothing) {
    ui::PlayerWindow window = harness_.window();
    window.set_settings_open(true);
    // The theme alone, and pinning in the full view: recorded and sent, the window untouched.
    switch_to(false, false, false);
    // Traced through the digit order: compact off, pinned on, auto-float on, dark off gives 0110.
    switch_to(false, true, false, true);
    QTest::qWait(200);
    EXPECT_EQ(root()->size(), QSize(500, 700));
    EXPECT_FALSE(window.dark_mode());
    EXPECT_TRUE(window.pinned());
    EXPECT_TRUE(window.settings_open());
    EXPECT_EQ(recorder_.texts(), (Strings{"SetViewFlags 0000", "SetViewFlags 0110"}));

    // Entering compact closes the settings page; entering it again keeps the full size.
    switch_to(true, false, false);
    ASSERT_TRUE(settles_at(QSize(360, 84)));
    EXPECT_FALSE(window.settings_open());
    // A second compact switch with only the theme changed must not store the mini player's 360 x
    // 84 as the full size; normal_ still holds 500 x 700.
    switch_to(true, false, true);
    QTest::qWait(100);
    EXPECT_EQ(normal_.width, 500.0f);
    EXPECT_EQ(normal_.height, 700.0f);
    switch_to(false, false);
    EXPECT_TRUE(settles_at(QSize(500, 700)));
}

// The handle outlives the window; after close, each of the four calls finds no window and sends
// nothing.
TEST_F(ViewModes, GoneWindowMakesEverySwitchANoOp) {
    const ui::PlayerWindowHandle handle = harness_.handle();
    harness_.close();
    apply_view_mode(handle, recorder_.sender, normal_, {true, true, true, false});
    check_auto_float(handle, pickers_);
    raise_window(handle);
    start_window_drag(handle);
    QTest::qWait(50);
    EXPECT_TRUE(recorder_.take().empty());
}

// Another window that takes the focus from the player.
struct OtherWindow {
    // A plain raster window, enough for the window manager to give it the focus.
    QRasterWindow window;
    OtherWindow() {
        window.resize(200, 200);
        window.setFramePosition(QPoint(20, 600));
        window.show();
    }
    // False if the window manager never activates it before wait_until gives up, which the tests
    // turn into an assertion failure.
    bool activate() {
        window.requestActivate();
        return wait_until([&] { return window.isActive(); });
    }
};

// Auto-float is on in the settings, but without the autoFloatArmed property a focus loss must
// neither pin nor shrink the window.
TEST_F(ViewModes, FocusLossFloatsNothingWhileAutoFloatIsNotArmed) {
    install_window_event_hook(harness_.window(), recorder_.sender, pickers_);
    ui::PlayerWindow window = harness_.window();
    // Dark on and auto-float on, the full view kept.
    switch_to(false, false, true, true);  // auto-float on
    // Drops the SetViewFlags this switch sent, so the check below sees only what the focus loss
    // caused.
    recorder_.take();
    root()->requestActivate();
    ASSERT_TRUE(wait_until([&] { return root()->isActive(); }));

    OtherWindow other;
    ASSERT_TRUE(other.activate());
    QTest::qWait(600);  // well past the 250 ms check
    EXPECT_FALSE(window.compact());
    EXPECT_FALSE(window.pinned());
    EXPECT_EQ(root()->size(), QSize(500, 700));
    // rfind with position 0 only matches at the start, so this fails on any command that begins
    // with SetViewFlags.
    for (const auto& text : recorder_.texts()) EXPECT_EQ(text.rfind("SetViewFlags", 0), std::string::npos) << text;

    // Armed, the same focus loss floats the pinned mini player: the gate above is what held it.
    root()->setProperty("autoFloatArmed", true);
    root()->requestActivate();
    ASSERT_TRUE(wait_until([&] { return root()->isActive(); }));
    ASSERT_TRUE(other.activate());
    // Once armed, the same loss switches to the pinned mini player.
    EXPECT_TRUE(wait_until([&] { return window.compact() && window.pinned(); }));
    EXPECT_TRUE(settles_at(QSize(360, 84)));
}

TEST_F(ViewModes, FocusLossWhileAPickerIsOpenFloatsNothing) {
    install_window_event_hook(harness_.window(), recorder_.sender, pickers_);
    // Armed from the start, so only the open picker can hold the float back.
    root()->setProperty("autoFloatArmed", true);
    switch_to(false, false, true, true);
    root()->requestActivate();
    ASSERT_TRUE(wait_until([&] { return root()->isActive(); }));
    pickers_.request_add_dialog(harness_.window(), false, recorder_.sender);
    // picker_open is true as soon as the request returns, before any dialog is on screen.
    ASSERT_TRUE(pickers_.picker_open());

    OtherWindow other;
    ASSERT_TRUE(other.activate());
    // Past the check delay while the picker is still open: the window stays at its full size.
    QTest::qWait(600);
    EXPECT_FALSE(harness_.window().compact());
    EXPECT_EQ(root()->size(), QSize(500, 700));

    // The same check, once the picker has closed, floats the window.
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(wait_until([&] { return (dialog = testing::open_file_dialog()) != nullptr; }));
    dialog->reject();
    // Rejecting the dialog clears picker_open synchronously, with no event-loop turn needed.
    ASSERT_FALSE(pickers_.picker_open());
    // Runs the check directly, with the other window still holding the focus, instead of waiting
    // for another focus change.
    check_auto_float(harness_.handle(), pickers_);
    EXPECT_TRUE(harness_.window().compact() && harness_.window().pinned());
}

TEST_F(ViewModes, FocusBackWithinTheCheckDelayStopsTheCheck) {
    install_window_event_hook(harness_.window(), recorder_.sender, pickers_);
    root()->setProperty("autoFloatArmed", true);
    switch_to(false, false, true, true);
    root()->requestActivate();
    ASSERT_TRUE(wait_until([&] { return root()->isActive(); }));
    OtherWindow other;
    ASSERT_TRUE(other.activate());
    // The focus returns well inside the 250 ms delay, and the 500 ms wait shows the pending check
    // does nothing afterwards.
    root()->requestActivate();
    ASSERT_TRUE(wait_until([&] { return root()->isActive(); }));
    QTest::qWait(500);
    EXPECT_FALSE(harness_.window().compact());
}

TEST_F(ViewModes, RaiseBringsAMinimisedWindowBackWithTheFocus) {
    root()->showMinimized();
    ASSERT_TRUE(wait_until([&] { return root()->windowStates().testFlag(Qt::WindowMinimized); }));
    raise_window(harness_.handle());
    EXPECT_TRUE(wait_until([&] { return !root()->windowStates().testFlag(Qt::WindowMinimized) && root()->isActive(); }));

    root()->showMaximized();
    ASSERT_TRUE(wait_until([&] { return root()->windowStates().testFlag(Qt::WindowMaximized); }));
    // Minimised from the maximised state, as the window manager's button does it.
    root()->setWindowStates(Qt::WindowMaximized | Qt::WindowMinimized);
    ASSERT_TRUE(wait_until([&] { return root()->windowStates().testFlag(Qt::WindowMinimized); }));
    raise_window(harness_.handle());
    EXPECT_TRUE(wait_until([&] { return !root()->windowStates().testFlag(Qt::WindowMinimized) && root()->isActive(); }));
    // Raising must keep the maximised state the window had before it was minimised.
    EXPECT_TRUE(root()->windowStates().testFlag(Qt::WindowMaximized)) << "un-minimising must not un-maximise";
}


// A start in the pinned mini player: the window has never had a frame when it first gets one.
class PinnedStart : public ViewModes {
protected:
    // Replaces the base SetUp rather than extending it, so the window is first shown already
    // pinned and never framed; the full size of 520 x 700 differs from the base's 500 so the tests
    // can tell it came from normal_.
    void SetUp() override {
        ui::PlayerWindow window = harness_.window();
        window.on_set_view_mode([this](bool dark, bool compact, bool pinned, bool auto_float) {
            apply_view_mode(harness_.handle(), recorder_.sender, normal_, {dark, compact, pinned, auto_float});
        });
        // Compact and pinned are set before the first show, so the window is mapped without a
        // frame.
        window.set_compact(true);
        window.set_pinned(true);
        normal_ = {520.0f, 700.0f};
        root()->resize(360, 84);
        root()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root(), 20000));
        // Gives the window manager time to add a frame before the check that it did not.
        QTest::qWait(200);
        ASSERT_TRUE(root()->frameMargins().isNull()) << "a pinned start has no frame";
    }
    // The frame's size around the client.
    static int frame_height(const QWindow* w) { return w->frameMargins().top() + w->frameMargins().bottom(); }
};

TEST_F(PinnedStart, TheFullPlayerKeepsTheCornerAndTheMonitorWithTheFrameItGetsThen) {
    const QRect monitor = root()->screen()->geometry();
    // 500 pixels above the monitor's bottom, a 700-high full window cannot keep the corner's top.
    place(monitor.right() + 1 - 200, monitor.bottom() + 1 - 500);
    switch_to(false, false);
    // The full size comes from normal_, which this fixture preset to 520 x 700.
    ASSERT_TRUE(settles_at(QSize(520, 700))) << root()->width() << "x" << root()->height();
    ASSERT_TRUE(wait_until([&] { return root()->frameMargins().top() > 0; })) << "no frame from the window manager";
    // The full window cannot keep the corner's height on the monitor: its frame's bottom edge
    // is the monitor's, and its frame's right edge is the corner's.
    EXPECT_TRUE(wait_until([&] { return frame().y() + frame().height() == monitor.bottom() + 1 && right() == monitor.right() + 1 - 200; }))
        << "frame " << frame().x() << "," << frame().y() << " " << frame().width() << "x" << frame().height()
        << ", margins top " << root()->frameMargins().top() << " bottom " << root()->frameMargins().bottom();
    // The frame's height counts the margins the window gets on unpinning, so the placement used
    // the new frame and not the zero margins the pinned window had.
    EXPECT_EQ(frame().height(), 700 + frame_height(root()));
}

TEST_F(PinnedStart, UnpinKeepsTheCornerOfTheFrameItGetsThen) {
    // The frame-less window's corner is placed; unpinning must keep it with the frame added.
    place(1000, 200);
    switch_to(true, false);
    ASSERT_TRUE(wait_until([&] { return root()->frameMargins().top() > 0; })) << "the title bar does not come";
    EXPECT_TRUE(settles_at(QSize(360, 84)));
    EXPECT_TRUE(wait_until([&] { return right() == 1000 && frame().y() == 200; }))
        << "right " << right() << " top " << frame().y();
    // And pinned again, the same corner.
    switch_to(true, true);
    // Pinning again removes the frame at the same outer corner.
    ASSERT_TRUE(wait_until([&] { return root()->frameMargins().isNull(); }));
    EXPECT_TRUE(wait_until([&] { return right() == 1000 && frame().y() == 200; }))
        << "right " << right() << " top " << frame().y();
}

TEST_F(PinnedStart, ThePickerOfTheMiniPlayerIsAWindowOfItsOwnOnTheMonitor) {
    const QRect monitor = root()->screen()->geometry();
    // The mini player sits in the monitor's top-right corner, where a dialog of any size has to be
    // placed away from it.
    place(monitor.right() + 1, monitor.top());
    pickers_.request_add_dialog(harness_.window(), false, recorder_.sender);
    QFileDialog* dialog = nullptr;
    // Waits up to 10 s, until the dialog exists and has the focus.
    ASSERT_TRUE(wait_until([&] { return (dialog = testing::open_file_dialog()) && dialog->isActiveWindow(); }, 10000));
    const QRect outer = dialog->frameGeometry();
    // More than three mini players high, that is over 252 pixels, so it is not squeezed into the
    // mini player's size.
    EXPECT_GT(outer.height(), 84 * 3);
    EXPECT_TRUE(monitor.contains(outer)) << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
    // Above the pinned window, which stays on top of everything else.
    EXPECT_EQ(dialog->windowHandle()->transientParent(), root());
    dialog->reject();
    EXPECT_TRUE(wait_until([this] { return !pickers_.picker_open(); }));
}

}  // namespace
}  // namespace vesnel::platform
