// The shortcuts through the real X keyboard: xdotool presses keys on the program's window under
// openbox, so the codes, modifiers, typed characters and auto-repeat are the X server's own.

#include <iostream>
#include <list>
#include <gtest/gtest.h>

#include "platform/commands.h"
#include "platform/file_dialogs.h"
#include "platform/pickers.h"
#include "platform/portal_service.h"
#include "platform/window_event_hook.h"
#include "platform/window_manager.h"
#include "support/quick_harness.h"
#include "support/temp_dir.h"
#include "ui/queue_model.h"

namespace vesnel::platform {
namespace {

using testing::wait_until;
using Strings = std::vector<std::string>;

// The keys that reach this program's windows, seen before the windows' own filters: the text of
// the last press, and how many times the marker key (F12, which nothing here uses) was released.
class KeyWatch : public QObject {
public:
    KeyWatch() { QCoreApplication::instance()->installEventFilter(this); }
    int markers() const { return markers_; }
    const QString& last_text() const { return last_text_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool press = event->type() == QEvent::KeyPress, release = event->type() == QEvent::KeyRelease;
        // A key event reaches the window, then its focused item or widget: the window's alone counts.
        if (!watched->isWindowType() || (!press && !release)) return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->key() == Qt::Key_F12) markers_ += release ? 1 : 0;
        else if (press) last_text_ = key->text();
        return false;
    }

private:
    int markers_ = 0;
    QString last_text_;
};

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

    // Runs xdotool with the event loop turning, so the window takes the keys as they come. Its
    // keys reach the focused window in the order sent; the caller waits for their effect.
    void xdotool(const QStringList& arguments) {
        std::vector<std::string> argv{"/usr/bin/xdotool"};
        for (const QString& a : arguments) argv.push_back(a.toStdString());
        testing::ChildProcess process(argv);
        ASSERT_TRUE(wait_until([&] { return process.finished(); }, 10000));
        ASSERT_EQ(process.exit_code(), 0) << process.err();
    }
    // Runs xdotool, then waits until the focused window has taken all its keys, for keys whose
    // effect may be none at all. Only for keys that leave the focus on a window of this program
    // that takes keys (not one a modal dialog blocks).
    void xdotool_taken(const QStringList& arguments) {
        xdotool(arguments);
        keys_taken();
    }
    // X sends a client its events in order: once a key pressed after the others has reached a
    // window, they all have.
    void keys_taken() {
        const int before = watch_.markers();
        xdotool({QStringLiteral("key"), QStringLiteral("F12")});
        ASSERT_TRUE(wait_until([&] { return watch_.markers() > before; }, 20000)) << "the keys never reached the window";
    }

    // The X keyboard with another layout, once the window reads the keyboard as the server now
    // has it: "z" stands at another place on each layout the tests use than on US, so the key
    // that types it on the new layout types it in the window only once the window follows.
    void set_layout(const std::string& arguments) {
        EXPECT_EQ(testing::run_shell("setxkbmap " + arguments), 0) << arguments;
        EXPECT_TRUE(wait_until(
            [&] {
                xdotool_taken({QStringLiteral("key"), QStringLiteral("z")});
                return watch_.last_text() == QStringLiteral("z");
            },
            20000))
            << "the window's keyboard map did not follow the server's to " << arguments;
    }

    // The X keyboard with another layout for as long as it lives; US again afterwards.
    class Layout {
    public:
        Layout(RealKeys& keys, const std::string& arguments) : keys_(keys) { keys_.set_layout(arguments); }
        ~Layout() { keys_.set_layout("us"); }

    private:
        RealKeys& keys_;
    };

    static testing::WindowManager* manager_;
    Pickers pickers_;
    std::list<Pickers> runs_;  // fresh pickers for runs of their own, kept while the hook may use them
    testing::PlayerWindowHarness harness_;
    testing::CommandRecorder recorder_;
    KeyWatch watch_;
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
    install_window_event_hook(harness_.window(), recorder_.sender, pickers_);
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
        xdotool_taken({QStringLiteral("key"), QString::fromLatin1(c.keys)});
        EXPECT_EQ(recorder_.texts(), c.commands) << c.keys;
        EXPECT_EQ(window.selected_index(), c.selected_after) << c.keys;
        if (std::string(c.keys) == "Escape") EXPECT_FALSE(window.settings_open());
        else EXPECT_EQ(window.settings_open(), c.settings_open) << c.keys;
    }

    // Control+O opens the file picker, Control+Shift+O none while it is open; Escape in the
    // picker cancels it. The picker is modal to the window, which then takes no keys: Control+O
    // and Escape are waited for by what they do.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+o")});
    EXPECT_TRUE(wait_until([this] { return pickers_.picker_open(); }));
    ASSERT_TRUE(wait_until([] { return testing::open_file_dialog() && testing::open_file_dialog()->isActiveWindow(); }));
    xdotool_taken({QStringLiteral("key"), QStringLiteral("ctrl+shift+o")});
    EXPECT_EQ(testing::open_file_dialogs().size(), 1u);
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(wait_until([this] { return !pickers_.picker_open(); }));
    EXPECT_TRUE(testing::open_file_dialogs().empty());
    EXPECT_TRUE(recorder_.take().empty());
}

TEST_F(RealKeys, HeldKeysFollowTheAutoRepeatRules) {
    // Counts the arrow presses the hook sees (each asks the clock once).
    int arrow_presses = 0;
    auto* hook = new WindowEventHook(harness_.window(), recorder_.sender, pickers_, [&arrow_presses] {
        ++arrow_presses;
        return std::chrono::steady_clock::now();
    });
    harness_.root()->installEventFilter(hook);
    arrow_presses = 0;

    // Right held for a second: many presses reach the hook, a seek at most every 150 ms.
    xdotool_taken({QStringLiteral("keydown"), QStringLiteral("Right"), QStringLiteral("sleep"), QStringLiteral("1"),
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
        xdotool_taken({QStringLiteral("keydown"), QString::fromLatin1(h.key), QStringLiteral("sleep"),
                       QStringLiteral("0.6"), QStringLiteral("keyup"), QString::fromLatin1(h.key)});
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


TEST_F(RealKeys, NamesTypedIntoTheFileDialogInAnyCaseAreOneScanJobInTheirOrder) {
    testing::TempDir dir;
    const std::filesystem::path a = dir.path() / "a.flac", b = dir.path() / "b.FLAC";
    std::filesystem::copy_file(std::string(VESNEL_FIXTURES) + "/tagged.flac", a);
    std::filesystem::copy_file(std::string(VESNEL_FIXTURES) + "/tagged.flac", b);
    pickers_.request_add_dialog(harness_.window(), false, recorder_.sender);
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(wait_until([&] { return (dialog = testing::open_file_dialog()) && dialog->isActiveWindow(); }, 10000));
    dialog->setDirectory(QString::fromStdString(dir.path().string()));

    xdotool({QStringLiteral("type"), QStringLiteral("\"a.flac\" \"b.FLAC\"")});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    const auto commands = recorder_.until_scans_end(1);
    EXPECT_FALSE(pickers_.picker_open());
    ASSERT_EQ(commands.size(), 3u);
    const auto* add = std::get_if<engine::cmd::AddTracks>(&commands[1]);
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(add->entries.size(), 2u);
    EXPECT_EQ(add->entries[0].path, a);
    EXPECT_EQ(add->entries[1].path, b);
    EXPECT_FALSE(add->play_first);
}

// A desktop portal that lets the request down, in its three forms. Its picker is another
// program's window, so the keys act while it is pending; a portal that gives no reply in time or
// leaves the bus ends the request as a cancel, says why, and Qt's own dialog serves from then on,
// in the user's music folder.
TEST_F(RealKeys, KeysActWhileThePortalsPickerIsPendingAndAStuckOrGonePortalEndsAsACancel) {
    const struct {
        const char* form;
        const char* option;
        bool crash;  // killed while the request is pending
        const char* status;
    } forms[] = {
        {"no Response, then gone", "--no-response", true, "the portal left the session bus"},
        {"no reply", "--no-reply", false, "the portal did not answer"},
        {"no reply, then gone", "--no-reply", true, "the portal left the session bus"},
    };
    testing::TestHome home;
    std::filesystem::create_directory(home / "Music");
    for (const auto& form : forms) {
        SCOPED_TRACE(form.form);
        testing::PortalService portal({form.option});
        Pickers& pickers = runs_.emplace_back();  // the portal not yet let down
        install_window_event_hook(harness_.window(), recorder_.sender, pickers);
        harness_.window().set_selected_index(-1);
        recorder_.take();

        const auto asked = std::chrono::steady_clock::now();
        xdotool_taken({QStringLiteral("key"), QStringLiteral("ctrl+o")});
        ASSERT_TRUE(pickers.picker_open());
        ASSERT_TRUE(wait_until([&] { return portal.open_file_calls() == 1; }));
        xdotool_taken({QStringLiteral("key"), QStringLiteral("space"), QStringLiteral("F2"), QStringLiteral("plus"),
                       QStringLiteral("x"), QStringLiteral("ctrl+o")});
        EXPECT_EQ(recorder_.texts(), (Strings{"TogglePlayPause", "Next", "ChangeVolume 0.05", "Stop"}));
        // Keys slowed past the reply bound (by load; the bus's timers may also end the wait a
        // little early) may find the request over already: they act all the same.
        if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(portal_reply_bound_ms / 2))
            EXPECT_TRUE(pickers.picker_open()) << "the portal's picker is still pending";
        EXPECT_EQ(portal.open_file_calls(), 1u) << "a second request while one is pending is dropped";

        const auto stuck_since = std::chrono::steady_clock::now();
        if (form.crash) portal.crash();
        // Well before the bus's own 25 s.
        ASSERT_TRUE(wait_until([&] { return !pickers.picker_open(); }, 20000));
        const auto ended = std::chrono::steady_clock::now();
        std::cout << form.form << ": ended as a cancel "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(ended - stuck_since).count() << " ms after "
                  << (form.crash ? "the portal was killed" : "the keys") << ", "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(ended - asked).count()
                  << " ms after Control+O\n";
        EXPECT_EQ(recorder_.texts(), Strings{std::string("SetStatus Desktop file picker unavailable: ") + form.status})
            << "a cancel adds nothing, and says why";

        // Control+O opens a picker again: Qt's own, in the music folder, not in the working
        // directory; the portal is not asked again.
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+o")});
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(wait_until([&] { return (dialog = testing::open_file_dialog()) && dialog->isActiveWindow(); }, 10000));
        EXPECT_EQ(dialog->directory().absolutePath().toStdString(), (home / "Music").string());
        EXPECT_EQ(portal.open_file_calls(), 1u);
        // The dialog is modal to the window: the keys typed are the dialog's.
        xdotool({QStringLiteral("key"), QStringLiteral("F2"), QStringLiteral("Escape")});
        EXPECT_TRUE(wait_until([&] { return !pickers.picker_open(); }));
        EXPECT_TRUE(recorder_.take().empty());
        harness_.root()->requestActivate();
        ASSERT_TRUE(wait_until([this] { return harness_.root()->isActive(); }));
    }
}

struct LayoutCase {
    const char* keysym;  // what the key types on the layout; xdotool presses the key that does
    const char* place;   // the key's place on a US keyboard, for the reader
    Strings commands;
};

TEST_F(RealKeys, OnEveryLayoutTheLettersGoByPlaceAndTheVolumeByCharacter) {
    install_window_event_hook(harness_.window(), recorder_.sender, pickers_);
    ui::PlayerWindow window = harness_.window();
    const struct {
        const char* layout;
        std::vector<LayoutCase> cases;
    } layouts[] = {
        {"fr",
         {{"comma", "M", {"ToggleMute"}},
          {"m", ";", {}},
          {"q", "A", {}},
          {"a", "Q", {}},
          {"s", "S", {"ToggleShuffle"}},
          {"x", "X", {"Stop"}},
          {"equal", "=", {"ChangeVolume 0.05"}},
          {"plus", "shift =", {"ChangeVolume 0.05"}},
          {"minus", "6", {"ChangeVolume -0.05"}},
          {"underscore", "8", {"ChangeVolume -0.05"}},
          {"parenright", "-", {}}}},
        {"de",
         {{"m", "M", {"ToggleMute"}},
          {"r", "R", {"CycleRepeat"}},
          {"plus", "]", {"ChangeVolume 0.05"}},
          {"minus", "/", {"ChangeVolume -0.05"}},
          {"ssharp", "-", {}}}},
        {"us -variant dvorak",
         {{"m", "M", {"ToggleMute"}},
          {"o", "S", {"ToggleShuffle"}},
          {"s", ";", {}},
          {"p", "R", {"CycleRepeat"}},
          {"r", "O", {}},
          {"q", "X", {"Stop"}},
          {"x", "B", {}},
          {"equal", "]", {"ChangeVolume 0.05"}},
          {"minus", "'", {"ChangeVolume -0.05"}}}},
        // The keypad's Delete is not Delete, whatever the layout.
        {"us", {{"KP_Delete", "keypad .", {}}, {"Delete", "Delete", {"RemoveAt 2"}}}},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.layout);
        Layout active(*this, layout.layout);
        for (const LayoutCase& c : layout.cases) {
            window.set_selected_index(2);
            recorder_.take();
            xdotool_taken({QStringLiteral("key"), QString::fromLatin1(c.keysym)});
            EXPECT_EQ(recorder_.texts(), c.commands) << c.keysym << " at the US " << c.place << " place";
        }
    }
}

}  // namespace
}  // namespace vesnel::platform
