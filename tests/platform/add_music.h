#pragma once
// The pickers' tests on the program's real window: the window shown with its event hook, the
// run's pickers, and the commands they send.

#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/commands.h"
#include "platform/file_dialogs.h"
#include "platform/pickers.h"
#include "platform/window_event_hook.h"
#include "platform/window_manager.h"
#include "support/quick_harness.h"

namespace vesnel::platform {

inline std::string fixture(const char* name) { return std::string(VESNEL_FIXTURES) + "/" + name; }

class AddMusic : public ::testing::Test {
protected:
    void SetUp() override {
        root()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root(), 20000));
        install_window_event_hook(harness_.window(), recorder_.sender, pickers_);
        recorder_.take();
    }
    void TearDown() override {
        // Leave no picker behind for the next test.
        for (QFileDialog* dialog : testing::open_file_dialogs()) dialog->reject();
        testing::wait_until([this] { return !pickers_.picker_open(); }, 2000);
        testing::QuickHarness::settle();
        EXPECT_FALSE(pickers_.picker_open());
    }

    QQuickWindow* root() const { return harness_.root(); }
    // A key press through the window, as the toolkit delivers it.
    void key(int qt_key, quint32 code, Qt::KeyboardModifiers modifiers) {
        QKeyEvent press(QEvent::KeyPress, qt_key, modifiers, code, 0, 0);
        QCoreApplication::sendEvent(root(), &press);
        QKeyEvent release(QEvent::KeyRelease, qt_key, modifiers, code, 0, 0);
        QCoreApplication::sendEvent(root(), &release);
        testing::QuickHarness::settle();
    }
    // The commands of the scan jobs that follow, as texts.
    std::vector<std::string> scanned(int jobs) {
        std::vector<std::string> texts;
        for (const auto& c : recorder_.until_scans_end(jobs)) texts.push_back(testing::describe(c));
        return texts;
    }

    Pickers pickers_;
    testing::PlayerWindowHarness harness_;
    testing::CommandRecorder recorder_;
};

}  // namespace vesnel::platform
