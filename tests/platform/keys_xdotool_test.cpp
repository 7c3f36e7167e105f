// The shortcuts through the real X keyboard: xdotool presses keys on the program's window under
// openbox, so the codes, modifiers, typed characters and auto-repeat are the X server's own.

#include <iostream>
#include <gtest/gtest.h>

#include "platform/commands.h"
#include "platform/pickers.h"
#include "platform/window_event_hook.h"
#include "platform/window_manager.h"
#include "support/quick_harness.h"
#include "ui/queue_model.h"

namespace vesnel::platform {
namespace {

using testing::wait_until;
using Strings = std::vector<std::string>;

class RealKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        manager_ = new testing::WindowManager;
        // Auto-repeat after 200 ms, then every 20 ms: a held key repeats quickly and surely.
        (void)testing::run_shell("xset r on; xset r rate 200 50");
    }
    static void TearDownTestSuite() {
        (void)testing::run_shell("xset r rate");
        delete manager_;
        manager_ = nullptr;
    }

    void SetUp() override {
        harness_.window().set_queue(std::make_unique<ui::QueueModel>(
            std::vector<ui::QueueRowData>(5, ui::QueueRowData{"artist", "1:00", "title"})));
        QQuickWindow* root = harness_.root();
        root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root, 20000));
        root->requestActivate();
        ASSERT_TRUE(wait_until([root] { return root->isActive(); }));
    }

    // Runs xdotool with the event loop turning, so the window takes the keys as they come.
    void xdotool(const QStringList& arguments) {
        std::vector<std::string> argv{"/usr/bin/xdotool"};
        for (const QString& a : arguments) argv.push_back(a.toStdString());
        testing::ChildProcess process(argv);
        ASSERT_TRUE(wait_until([&] { return process.finished(); }, 10000));
        ASSERT_EQ(process.exit_code(), 0) << process.err();
        QTest::qWait(100);  // the last key events reach the window
    }

    static testing::WindowManager* manager_;
    testing::PlayerWindowHarness harness_;
    testing::CommandRecorder recorder_;
};

testing::WindowManager* RealKeys::manager_ = nullptr;

struct RealKeyCase {
    const char* keys;  // xdotool's key names
    int selected;
    bool settings_open;
    Strings commands;
    int selected_after;
};

TEST_F(RealKeys, EveryShortcutWorksFromTheKeyboard) {
    install_window_event_hook(harness_.window(), recorder_.sender);
    const RealKeyCase cases[] = {
        {"space", -1, false, {"TogglePlayPause"}, -1},
        {"shift+space", -1, false, {"TogglePlayPause"}, -1},
        {"ctrl+space", -1, false, {}, -1},
        {"m", -1, false, {"ToggleMute"}, -1},
        {"s", -1, false, {"ToggleShuffle"}, -1},
        {"ctrl+s", -1, false, {}, -1},
        {"r", -1, false, {"CycleRepeat"}, -1},
        {"x", -1, false, {"Stop"}, -1},
        {"F1", -1, false, {"Previous"}, -1},
        {"ctrl+F2", -1, false, {"Next"}, -1},
        {"Left", -1, false, {"SeekBy -5"}, -1},
        {"Right", -1, false, {"SeekBy 5"}, -1},
        {"equal", -1, false, {"ChangeVolume 0.05"}, -1},
        {"shift+equal", -1, false, {"ChangeVolume 0.05"}, -1},
        {"ctrl+equal", -1, false, {}, -1},
        {"minus", -1, false, {"ChangeVolume -0.05"}, -1},
        {"shift+minus", -1, false, {"ChangeVolume -0.05"}, -1},
        {"KP_Add", -1, false, {"ChangeVolume 0.05"}, -1},
        {"Return", -1, false, {}, -1},
        {"Return", 2, false, {"PlayAt 2"}, 2},
        {"KP_Enter", 2, false, {}, 2},
        {"Return", 2, true, {}, 2},
        {"Delete", -1, false, {}, -1},
        {"Delete", 2, false, {"RemoveAt 2"}, -1},
        {"ctrl+Delete", 3, false, {"ClearQueue"}, -1},
        {"Up", -1, false, {}, 0},
        {"Down", 4, false, {}, 4},
        {"Up", 3, false, {}, 2},
        {"alt+Up", 0, false, {"MoveEntry 0 0"}, 0},
        {"alt+Down", 4, false, {"MoveEntry 4 4"}, 4},
        {"alt+Down", 1, false, {"MoveEntry 1 2"}, 2},
        {"alt+Up", -1, false, {}, 0},
        {"Escape", -1, true, {}, -1},
        {"Escape", -1, false, {}, -1},
    };
    ui::PlayerWindow window = harness_.window();
    for (const RealKeyCase& c : cases) {
        window.set_selected_index(c.selected);
        window.set_settings_open(c.settings_open);
        recorder_.take();
        xdotool({QStringLiteral("key"), QString::fromLatin1(c.keys)});
        EXPECT_EQ(recorder_.texts(), c.commands) << c.keys;
        EXPECT_EQ(window.selected_index(), c.selected_after) << c.keys;
        if (std::string(c.keys) == "Escape") EXPECT_FALSE(window.settings_open());
        else EXPECT_EQ(window.settings_open(), c.settings_open) << c.keys;
    }

    // Control+O opens the file picker, Control+Shift+O none while it is open.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+o")});
    EXPECT_TRUE(picker_open());
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+o")});
    std::size_t pickers = 0;
    for (QObject* child : harness_.root()->children()) pickers += child->objectName() == QLatin1String("addMusicPicker");
    EXPECT_EQ(pickers, 1u);
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(wait_until([] { return !picker_open(); }));
    EXPECT_TRUE(recorder_.take().empty());
}

TEST_F(RealKeys, HeldKeysFollowTheAutoRepeatRules) {
    // Counts the arrow presses the hook sees (each asks the clock once).
    int arrow_presses = 0;
    auto* hook = new WindowEventHook(harness_.window(), recorder_.sender, [&arrow_presses] {
        ++arrow_presses;
        return std::chrono::steady_clock::now();
    });
    harness_.root()->installEventFilter(hook);
    arrow_presses = 0;

    // Right held for a second: many presses reach the hook, a seek at most every 150 ms.
    xdotool({QStringLiteral("keydown"), QStringLiteral("Right"), QStringLiteral("sleep"), QStringLiteral("1"),
             QStringLiteral("keyup"), QStringLiteral("Right")});
    const Strings seeks = recorder_.texts();
    std::cout << "Right held 1 s: " << arrow_presses << " presses, " << seeks.size() << " seeks\n";
    ASSERT_GE(arrow_presses, 15) << "the X server did not repeat the key";
    EXPECT_GE(seeks.size(), 3u);
    EXPECT_LE(seeks.size(), std::size_t(arrow_presses) / 3) << "repeats are not held back";
    for (const auto& s : seeks) EXPECT_EQ(s, "SeekBy 5");

    // S, Space held: one toggle each; X and = held: every repeat acts.
    const struct {
        const char* key;
        const char* command;
        bool repeats_act;
    } held[] = {{"s", "ToggleShuffle", false}, {"space", "TogglePlayPause", false}, {"x", "Stop", true},
                {"equal", "ChangeVolume 0.05", true}};
    for (const auto& h : held) {
        xdotool({QStringLiteral("keydown"), QString::fromLatin1(h.key), QStringLiteral("sleep"), QStringLiteral("0.6"),
                 QStringLiteral("keyup"), QString::fromLatin1(h.key)});
        const Strings sent = recorder_.texts();
        std::cout << h.key << " held 0.6 s: " << sent.size() << " commands\n";
        if (h.repeats_act) {
            EXPECT_GE(sent.size(), 5u) << h.key;
        } else {
            EXPECT_EQ(sent.size(), 1u) << h.key;
        }
        for (const auto& s : sent) EXPECT_EQ(s, h.command) << h.key;
    }
}

}  // namespace
}  // namespace vesnel::platform
