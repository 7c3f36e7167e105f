// The window event hook on the program's own window: every row of the key table, the key values
// that stand in for the codes, the seek gap of a held arrow key, dropped files gathered into one
// scan job, and the size reports.

#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <tuple>

#include "platform/commands.h"
#include "platform/file_dialogs.h"
#include "platform/window_event_hook.h"
#include "platform/window_manager.h"
#include "support/quick_harness.h"
#include "ui/queue_model.h"

namespace vesnel::platform {
namespace {

using testing::CommandRecorder;
using Strings = std::vector<std::string>;

// Short names for the modifier sets the key table and the tests use.
constexpr auto none = Qt::NoModifier;
constexpr auto shift = Qt::ShiftModifier;
constexpr auto ctrl = Qt::ControlModifier;
constexpr auto alt = Qt::AltModifier;
constexpr auto super = Qt::MetaModifier;

// Each test has the hook installed on the window the way start-up installs it, and keeps a pointer
// to it for calling its handler directly.
class Hook : public ::testing::Test {
protected:
    void SetUp() override {
        install_window_event_hook(harness_.window(), recorder_.sender, pickers_);
        // The install leaves the hook as a child of the root window, which is how the test finds
        // it.
        hook_ = harness_.root()->findChild<WindowEventHook*>();
        ASSERT_NE(hook_, nullptr);
    }
    // Replaces the queue with `rows` identical rows, so selection moves are bounded by this count.
    void set_rows(int rows) {
        harness_.window().set_queue(std::make_unique<ui::QueueModel>(
            std::vector<ui::QueueRowData>(std::size_t(rows), ui::QueueRowData{"artist", "1:00", "title"})));
    }

    Pickers pickers_;
    testing::PlayerWindowHarness harness_;
    CommandRecorder recorder_;
    // Owned by the root window, not by the fixture.
    WindowEventHook* hook_ = nullptr;
};

// One key press and what it must do.
struct KeyCase {
    // Also the test's name, so it must be a valid identifier.
    const char* name;
    quint32 code;  // X11 key code, 0 for none
    int key;       // the toolkit's key value
    Qt::KeyboardModifiers modifiers;
    // The characters the event carries; the volume rows show these matter for the volume keys.
    const char* text = "";
    // The toolkit's auto-repeat flag.
    bool repeat = false;
    // the window before the key
    bool settings_open = false;
    bool compact = false;
    // -1 means no queue row is selected.
    int selected = -1;
    // Five rows unless the case says otherwise; row 4 is then the last.
    int rows = 5;
    // what it must do
    bool consumed = true;
    // Exactly the commands sent, in order; empty means none.
    Strings commands = {};
    int selected_after = -2;  // -2: unchanged
    // Defaults to closed, so a row with the settings open and this left out expects the key to
    // close the page, as Escape does.
    bool settings_after = false;
};

// Lets googletest print a case by its name rather than by its bytes.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

// In the rows below, repeats of the toggles are passed on while Stop, Previous, Next, the seeks,
// the volume keys and the arrows act on every repeat, and most Control, Alt or Super combinations
// are passed on unless the row gives them a meaning.
const KeyCase key_cases[] = {
    {.name = "Space", .code = 65, .key = Qt::Key_Space, .modifiers = none, .text = " ", .commands = {"TogglePlayPause"}},
    {.name = "ShiftSpace", .code = 65, .key = Qt::Key_Space, .modifiers = shift, .text = " ", .commands = {"TogglePlayPause"}},
    {.name = "SpaceRepeat", .code = 65, .key = Qt::Key_Space, .modifiers = none, .text = " ", .repeat = true, .consumed = false},
    {.name = "ControlSpace", .code = 65, .key = Qt::Key_Space, .modifiers = ctrl, .text = " ", .consumed = false},
    {.name = "SuperSpace", .code = 65, .key = Qt::Key_Space, .modifiers = super, .text = " ", .consumed = false},
    {.name = "M", .code = 58, .key = Qt::Key_M, .modifiers = none, .text = "m", .commands = {"ToggleMute"}},
    {.name = "MRepeat", .code = 58, .key = Qt::Key_M, .modifiers = none, .text = "m", .repeat = true, .consumed = false},
    {.name = "S", .code = 39, .key = Qt::Key_S, .modifiers = none, .text = "s", .commands = {"ToggleShuffle"}},
    {.name = "SRepeat", .code = 39, .key = Qt::Key_S, .modifiers = none, .text = "s", .repeat = true, .consumed = false},
    {.name = "ControlS", .code = 39, .key = Qt::Key_S, .modifiers = ctrl, .text = "\x13", .consumed = false},
    {.name = "R", .code = 27, .key = Qt::Key_R, .modifiers = none, .text = "r", .commands = {"CycleRepeat"}},
    {.name = "AltR", .code = 27, .key = Qt::Key_R, .modifiers = alt, .text = "r", .consumed = false},
    {.name = "X", .code = 53, .key = Qt::Key_X, .modifiers = none, .text = "x", .commands = {"Stop"}},
    {.name = "XRepeat", .code = 53, .key = Qt::Key_X, .modifiers = none, .text = "x", .repeat = true, .commands = {"Stop"}},
    {.name = "ControlX", .code = 53, .key = Qt::Key_X, .modifiers = ctrl, .text = "\x18", .consumed = false},
    {.name = "F1", .code = 67, .key = Qt::Key_F1, .modifiers = none, .text = "", .commands = {"Previous"}},
    {.name = "ControlAltF1", .code = 67, .key = Qt::Key_F1, .modifiers = ctrl | alt, .text = "", .commands = {"Previous"}},
    {.name = "F2Repeat", .code = 68, .key = Qt::Key_F2, .modifiers = none, .text = "", .repeat = true, .commands = {"Next"}},
    {.name = "Left", .code = 113, .key = Qt::Key_Left, .modifiers = none, .text = "", .commands = {"SeekBy -5"}},
    {.name = "Right", .code = 114, .key = Qt::Key_Right, .modifiers = shift, .text = "", .commands = {"SeekBy 5"}},
    {.name = "ControlRight", .code = 114, .key = Qt::Key_Right, .modifiers = ctrl, .text = "", .consumed = false},
    {.name = "LeftInSettings", .code = 113, .key = Qt::Key_Left, .modifiers = none, .text = "", .settings_open = true, .commands = {"SeekBy -5"}, .settings_after = true},
    // The volume characters, whichever key types them.
    {.name = "Equals", .code = 21, .key = Qt::Key_Equal, .modifiers = none, .text = "=", .commands = {"ChangeVolume 0.05"}},
    {.name = "ShiftEqualsIsPlus", .code = 21, .key = Qt::Key_Plus, .modifiers = shift, .text = "+", .commands = {"ChangeVolume 0.05"}},
    {.name = "KeypadPlus", .code = 86, .key = Qt::Key_Plus, .modifiers = Qt::KeypadModifier, .text = "+", .commands = {"ChangeVolume 0.05"}},
    {.name = "Minus", .code = 20, .key = Qt::Key_Minus, .modifiers = none, .text = "-", .commands = {"ChangeVolume -0.05"}},
    {.name = "ShiftMinusIsUnderscore", .code = 20, .key = Qt::Key_Underscore, .modifiers = shift, .text = "_", .commands = {"ChangeVolume -0.05"}},
    {.name = "EqualsRepeats", .code = 21, .key = Qt::Key_Equal, .modifiers = none, .text = "=", .repeat = true, .commands = {"ChangeVolume 0.05"}},
    {.name = "ControlEquals", .code = 21, .key = Qt::Key_Equal, .modifiers = ctrl, .text = "=", .consumed = false},
    {.name = "AltMinus", .code = 20, .key = Qt::Key_Minus, .modifiers = alt, .text = "-", .consumed = false},
    {.name = "TwoCharacters", .code = 21, .key = Qt::Key_Equal, .modifiers = none, .text = "==", .consumed = false},
    // Enter.
    {.name = "EnterWithoutSelection", .code = 36, .key = Qt::Key_Return, .modifiers = none, .text = "\r", .consumed = false},
    {.name = "EnterPlaysSelected", .code = 36, .key = Qt::Key_Return, .modifiers = ctrl, .text = "\r", .selected = 2, .commands = {"PlayAt 2"}},
    {.name = "EnterRepeatActs", .code = 36, .key = Qt::Key_Return, .modifiers = none, .text = "\r", .repeat = true, .selected = 1, .commands = {"PlayAt 1"}},
    {.name = "EnterInSettings", .code = 36, .key = Qt::Key_Return, .modifiers = none, .text = "\r", .settings_open = true, .selected = 2, .settings_after = true},
    {.name = "EnterInCompact", .code = 36, .key = Qt::Key_Return, .modifiers = none, .text = "\r", .compact = true, .selected = 2},
    {.name = "KeypadEnterIsNotEnter", .code = 104, .key = Qt::Key_Enter, .modifiers = Qt::KeypadModifier, .text = "\r", .selected = 2, .consumed = false},
    // Delete.
    {.name = "DeleteWithoutSelection", .code = 119, .key = Qt::Key_Delete, .modifiers = none, .text = "", .consumed = false},
    {.name = "DeleteRemovesSelected", .code = 119, .key = Qt::Key_Delete, .modifiers = none, .text = "", .selected = 2, .commands = {"RemoveAt 2"}, .selected_after = -1},
    {.name = "ControlDeleteClears", .code = 119, .key = Qt::Key_Delete, .modifiers = ctrl, .text = "", .selected = 3, .commands = {"ClearQueue"}, .selected_after = -1},
    {.name = "ControlDeleteWithoutSelection", .code = 119, .key = Qt::Key_Delete, .modifiers = ctrl, .text = "", .commands = {"ClearQueue"}, .selected_after = -1},
    {.name = "DeleteInSettings", .code = 119, .key = Qt::Key_Delete, .modifiers = ctrl, .text = "", .settings_open = true, .selected = 2, .settings_after = true},
    {.name = "DeleteInCompact", .code = 119, .key = Qt::Key_Delete, .modifiers = none, .text = "", .compact = true, .selected = 2},
    // The arrows on the queue list.
    {.name = "UpFromNothingSelectsFirst", .code = 111, .key = Qt::Key_Up, .modifiers = none, .text = "", .selected_after = 0},
    {.name = "DownFromNothingSelectsFirst", .code = 116, .key = Qt::Key_Down, .modifiers = none, .text = "", .selected_after = 0},
    {.name = "DownOnLastStays", .code = 116, .key = Qt::Key_Down, .modifiers = none, .text = "", .selected = 4, .selected_after = 4},
    {.name = "UpMovesSelection", .code = 111, .key = Qt::Key_Up, .modifiers = shift, .text = "", .selected = 3, .selected_after = 2},
    {.name = "ControlDownMovesSelection", .code = 116, .key = Qt::Key_Down, .modifiers = ctrl, .text = "", .repeat = true, .selected = 1, .selected_after = 2},
    {.name = "UpOnEmptyQueue", .code = 111, .key = Qt::Key_Up, .modifiers = none, .text = "", .rows = 0},
    {.name = "UpInCompact", .code = 111, .key = Qt::Key_Up, .modifiers = none, .text = "", .compact = true, .selected = 3},
    {.name = "AltUpOnFirstRow", .code = 111, .key = Qt::Key_Up, .modifiers = alt, .text = "", .selected = 0, .commands = {"MoveEntry 0 0"}, .selected_after = 0},
    {.name = "AltDownOnLastRow", .code = 116, .key = Qt::Key_Down, .modifiers = alt, .text = "", .selected = 4, .commands = {"MoveEntry 4 4"}, .selected_after = 4},
    {.name = "AltDownMovesEntry", .code = 116, .key = Qt::Key_Down, .modifiers = alt, .text = "", .repeat = true, .selected = 1, .commands = {"MoveEntry 1 2"}, .selected_after = 2},
    {.name = "AltUpWithoutSelectionSelects", .code = 111, .key = Qt::Key_Up, .modifiers = alt, .text = "", .selected_after = 0},
    {.name = "AltUpInSettings", .code = 111, .key = Qt::Key_Up, .modifiers = alt, .text = "", .settings_open = true, .selected = 2, .settings_after = true},
    // Escape and O.
    {.name = "EscapeClosesSettings", .code = 9, .key = Qt::Key_Escape, .modifiers = none, .text = "\x1b", .settings_open = true},
    {.name = "EscapeWithSettingsClosed", .code = 9, .key = Qt::Key_Escape, .modifiers = ctrl, .text = "\x1b"},
    {.name = "OWithoutControl", .code = 32, .key = Qt::Key_O, .modifiers = none, .text = "o", .consumed = false},
    // The key's place counts, not what the layout makes of it; the key value only stands in
    // where the event carries no code at all.
    {.name = "PlaceOfSOnAnotherLayout", .code = 39, .key = Qt::Key_O, .modifiers = none, .text = "o", .commands = {"ToggleShuffle"}},
    {.name = "DvorakSAtTheSemicolonPlace", .code = 47, .key = Qt::Key_S, .modifiers = none, .text = "s", .consumed = false},
    {.name = "AzertyMAtTheSemicolonPlace", .code = 47, .key = Qt::Key_M, .modifiers = none, .text = "m", .consumed = false},
    {.name = "KeypadDeleteIsNotDelete", .code = 91, .key = Qt::Key_Delete, .modifiers = Qt::KeypadModifier, .text = "", .selected = 2, .consumed = false},
    {.name = "NoCodeFallsBackToKey", .code = 0, .key = Qt::Key_Space, .modifiers = none, .text = " ", .commands = {"TogglePlayPause"}},
    {.name = "UnknownCodeIsAnotherKey", .code = 250, .key = Qt::Key_M, .modifiers = none, .text = "m", .consumed = false},
    {.name = "UnlistedKey", .code = 38, .key = Qt::Key_A, .modifiers = none, .text = "a", .consumed = false},
    {.name = "UnidentifiedKey", .code = 0, .key = 0, .modifiers = none, .text = "", .consumed = false},
};

// Runs the same test body once for each row of key_cases.
class KeyTable : public Hook, public ::testing::WithParamInterface<KeyCase> {};

// The window is set to the row's state in this order before the press: rows, settings page,
// compact view, then the selection, which needs the rows to exist.
TEST_P(KeyTable, PressDoesWhatItsRowSays) {
    const KeyCase& c = GetParam();
    ui::PlayerWindow window = harness_.window();
    set_rows(c.rows);
    window.set_settings_open(c.settings_open);
    window.set_compact(c.compact);
    window.set_selected_index(c.selected);

    // The code goes in as the native scan code, the slot the hook matches on; the virtual key and
    // native modifiers stay 0.
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.code, 0, 0, QString::fromLatin1(c.text), c.repeat);
    // Called directly rather than through the window, so the return value itself tells whether the
    // key was consumed.
    EXPECT_EQ(hook_->handle_window_event(press), c.consumed);
    EXPECT_EQ(recorder_.texts(), c.commands);
    // A row's -2 means the selection must be what the row set before the key.
    EXPECT_EQ(window.selected_index(), c.selected_after == -2 ? c.selected : c.selected_after);
    EXPECT_EQ(window.settings_open(), c.settings_after);

    // Its release is never consumed and does nothing.
    QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers, c.code, 0, 0, QString::fromLatin1(c.text), c.repeat);
    EXPECT_FALSE(hook_->handle_window_event(release));
    // texts() above drained the press's commands, so this sees only what the release sent.
    EXPECT_TRUE(recorder_.take().empty());
}

// Names each instantiated test after its row, which is why every name must be a valid identifier.
INSTANTIATE_TEST_SUITE_P(Rows, KeyTable, ::testing::ValuesIn(key_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where an event carries no code, the key value stands in for the place: every place a shortcut
// uses does by its key value what it does by its code.
TEST_F(Hook, EveryPlaceDoesTheSameByItsKeyValueAsByItsCode) {
    // One press per code a shortcut uses, with the modifiers and settings state that make it act,
    // so each is consumed by its code.
    const struct {
        quint32 code;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool settings_open;
    } places[] = {
        {9, Qt::Key_Escape, none, true}, {27, Qt::Key_R, none, false},     {32, Qt::Key_O, ctrl, false},
        {36, Qt::Key_Return, none, false}, {39, Qt::Key_S, none, false},   {53, Qt::Key_X, none, false},
        {58, Qt::Key_M, none, false},    {65, Qt::Key_Space, none, false}, {67, Qt::Key_F1, none, false},
        {68, Qt::Key_F2, none, false},   {111, Qt::Key_Up, none, false},   {113, Qt::Key_Left, none, false},
        {114, Qt::Key_Right, none, false}, {116, Qt::Key_Down, alt, false}, {119, Qt::Key_Delete, ctrl, false},
    };
    ui::PlayerWindow window = harness_.window();
    set_rows(5);
    using Outcome = std::tuple<bool, Strings, int, bool, bool>;  // consumed, commands, selected, settings, picker
    // Each press starts from the same state, the selection on row 2, so the press by code and the
    // press by key value meet the same window.
    auto press = [&](const auto& place, quint32 code) {
        window.set_settings_open(place.settings_open);
        window.set_selected_index(2);
        // No text, so only the code or, with code 0, the key value can pick the action.
        QKeyEvent event(QEvent::KeyPress, place.key, place.modifiers, code, 0, 0, QString());
        const bool consumed = hook_->handle_window_event(event);
        Outcome outcome{consumed, recorder_.texts(), window.selected_index(), window.settings_open(), pickers_.picker_open()};
        // Control+O opens a picker; it is cancelled here so the next press can open one again and
        // both outcomes record an open picker.
        if (pickers_.picker_open()) {
            EXPECT_TRUE(testing::wait_until([] { return testing::open_file_dialog() != nullptr; }));
            if (QFileDialog* dialog = testing::open_file_dialog()) dialog->reject();
            EXPECT_TRUE(testing::wait_until([this] { return !pickers_.picker_open(); }));
        }
        return outcome;
    };
    for (const auto& place : places) {
        const Outcome by_code = press(place, place.code);
        EXPECT_TRUE(std::get<0>(by_code)) << place.code;
        // A code of 0 must fall back to the key value and give the same result.
        EXPECT_EQ(press(place, 0), by_code) << place.code;
    }
}

TEST_F(Hook, HeldArrowSeeksAtMostEvery150msAndEachNewPressAtOnce) {
    using namespace std::chrono;
    // The fake time the hook reads, set before each press.
    steady_clock::time_point now{};
    // A hook of its own with the clock injected; events reach it only when the test hands them in,
    // never through the window.
    WindowEventHook hook(harness_.window(), recorder_.sender, pickers_, [&now] { return now; });
    // Returns how many seeks this one press sent, since texts() drains the recorder.
    auto right = [&](int at_ms, bool repeat) {
        now = steady_clock::time_point{} + milliseconds(at_ms);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, none, 114, 0, 0, QString(), repeat);
        EXPECT_TRUE(hook.handle_window_event(press)) << at_ms;
        return recorder_.texts().size();
    };
    // A keyboard repeating every 30 ms, from the first press on.
    const struct {
        int at;
        bool repeat;
        std::size_t seeks;
    } steps[] = {{0, false, 1}, {30, true, 0}, {60, true, 0}, {120, true, 0}, {149, true, 0}, {150, true, 1},
                 {180, true, 0}, {290, true, 0}, {300, true, 1}, {310, false, 1}, {320, false, 1}, {330, true, 0}};
    for (const auto& s : steps) EXPECT_EQ(right(s.at, s.repeat), s.seeks) << "at " << s.at << " ms";
}

// A held key shows up as a release and a press of the same code at the same timestamp; the press
// is then handled as a repeat.
TEST_F(Hook, APressAtTheTimeOfItsKeysReleaseIsARepeat) {
    // How X repeats a held key: a release and a press with one timestamp.
    auto key = [&](QEvent::Type type, quint64 at, quint32 code = 65) {
        QKeyEvent event(type, Qt::Key_Space, none, code, 0, 0, QStringLiteral(" "));
        event.setTimestamp(at);
        return hook_->handle_window_event(event);
    };
    EXPECT_TRUE(key(QEvent::KeyPress, 1000));
    EXPECT_FALSE(key(QEvent::KeyRelease, 1500));
    // Same code and same timestamp as the release just before, so it counts as a repeat, and the
    // table passes on a Space repeat.
    EXPECT_FALSE(key(QEvent::KeyPress, 1500)) << "the repeat of a held Space is passed on";
    EXPECT_FALSE(key(QEvent::KeyRelease, 1700));
    // 200 ms after its release, so a fresh press that toggles.
    EXPECT_TRUE(key(QEvent::KeyPress, 1900)) << "a new press";
    EXPECT_FALSE(key(QEvent::KeyRelease, 2000, 39));
    // The release at 2000 came from another code, so this press is new although the timestamps
    // match.
    EXPECT_TRUE(key(QEvent::KeyPress, 2000)) << "another key's release";
    // The toggles at 1000, 1900 and 2000; the repeat at 1500 sent nothing.
    EXPECT_EQ(recorder_.texts(), (Strings{"TogglePlayPause", "TogglePlayPause", "TogglePlayPause"}));
}

TEST_F(Hook, KeysAfterTheWindowIsGoneArePassedOn) {
    // Built on the window like an installed hook, so it knows which window it belongs to.
    WindowEventHook orphan(harness_.window(), recorder_.sender, pickers_);
    // Taken off the window's children, so the object on the stack is left to itself when the
    // window closes.
    orphan.setParent(nullptr);
    harness_.close();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, none, 65, 0, 0, QStringLiteral(" "));
    // With the window gone the hook passes the key on and sends nothing.
    EXPECT_FALSE(orphan.handle_window_event(press));
    EXPECT_TRUE(recorder_.take().empty());
}

// SetUp has installed once already; the second install leaves one hook, not two.
TEST_F(Hook, AnInstallReplacesTheEarlierHook) {
    install_window_event_hook(harness_.window(), recorder_.sender, pickers_);
    EXPECT_EQ(harness_.root()->findChildren<WindowEventHook*>().size(), 1);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, none, 65, 0, 0, QStringLiteral(" "));
    // Through the window's own event path, where two hooks would each toggle and send two
    // commands.
    QCoreApplication::sendEvent(harness_.root(), &press);
    EXPECT_EQ(recorder_.texts(), Strings{"TogglePlayPause"});
}

// ---- drops ----

std::filesystem::path fixture(const char* name) { return std::filesystem::path(VESNEL_FIXTURES) / name; }

// Local paths as file URLs, then the other addresses as given; the caller owns the returned data.
QMimeData* urls_of(const std::vector<std::filesystem::path>& paths, const QStringList& others = {}) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
    for (const QString& o : others) urls << QUrl(o);
    data->setUrls(urls);
    return data;
}

// Sends a drop to the window as the toolkit would; whether it was accepted as a copy.
bool drop(QQuickWindow* window, QMimeData* data, Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction) {
    // The event does not take the mime data, so it is deleted here once the drop is handled.
    std::unique_ptr<QMimeData> owned(data);
    QDropEvent event(QPointF(10, 10), offered, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
    // True only when the hook accepted the drop and changed its action to a copy.
    return event.isAccepted() && event.dropAction() == Qt::CopyAction;
}

// The paths of every AddTracks entry in command order, so order across commands shows too.
std::vector<std::filesystem::path> added_paths(const std::vector<engine::EngineCommand>& commands) {
    std::vector<std::filesystem::path> paths;
    for (const auto& c : commands)
        if (auto* add = std::get_if<engine::cmd::AddTracks>(&c))
            for (const auto& e : add->entries) paths.push_back(e.path);
    return paths;
}

TEST_F(Hook, DropsWithin80msBecomeOneScanJobInDropOrder) {
    const std::vector<std::filesystem::path> first = {fixture("tagged.mp3"), fixture("tagged.flac"), fixture("tagged.ogg")};
    const std::vector<std::filesystem::path> second = {fixture("mono-44100.wav"), fixture("mono-44100.flac")};
    // Three files in the first drop, two in the second, five in all.
    ASSERT_TRUE(drop(harness_.root(), urls_of(first)));
    // 50 ms later, with no event-loop turn between: the flush waits for the last drop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Arrives 50 ms after the first, so it joins the same pending job.
    ASSERT_TRUE(drop(harness_.root(), urls_of(second)));
    // Both drops were sent synchronously with no event-loop turn, so no job could have started
    // yet.
    EXPECT_TRUE(recorder_.take().empty()) << "nothing is scanned before the flush";

    // Runs the event loop and collects commands until one scan job has ended.
    const auto commands = recorder_.until_scans_end(1);
    Strings texts;
    for (const auto& c : commands) texts.push_back(testing::describe(c));
    EXPECT_EQ(texts, (Strings{"ScanActivity 1", "AddTracks 5 0", "ScanActivity 0"}));
    std::vector<std::filesystem::path> all = first;
    all.insert(all.end(), second.begin(), second.end());
    // The first drop's files come first, each drop in its own order.
    EXPECT_EQ(added_paths(commands), all);

    // A later drop is a job of its own.
    ASSERT_TRUE(drop(harness_.root(), urls_of({fixture("tagged.flac")})));
    // Its own job: only this drop's file.
    EXPECT_EQ(added_paths(recorder_.until_scans_end(1)), std::vector{fixture("tagged.flac")});
}

TEST_F(Hook, OnlyLocalFilesAreTakenAndAlwaysAsACopy) {
    QQuickWindow* root = harness_.root();
    // The same rules for entering the window and for moving over it.
    for (const QEvent::Type type : {QEvent::DragEnter, QEvent::DragMove}) {
        std::unique_ptr<QMimeData> files(urls_of({fixture("tagged.mp3")}));
        // A drag that offers only a move is still taken as a copy: nothing is ever moved.
        QDragMoveEvent with_files(QPoint(5, 5), Qt::MoveAction | Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier, type);
        // The proposed action is a move; the hook must turn it into a copy.
        with_files.setDropAction(Qt::MoveAction);
        EXPECT_TRUE(hook_->handle_window_event(with_files)) << type;
        EXPECT_TRUE(with_files.isAccepted());
        EXPECT_EQ(with_files.dropAction(), Qt::CopyAction);

        std::unique_ptr<QMimeData> web(urls_of({}, {QStringLiteral("https://example.org/a.mp3")}));
        QDragMoveEvent with_web(QPoint(5, 5), Qt::CopyAction, web.get(), Qt::LeftButton, Qt::NoModifier, type);
        // A drag with no local file is not handled, so the toolkit can refuse it.
        EXPECT_FALSE(hook_->handle_window_event(with_web)) << type;
    }
    // A drop of a web address and a local file takes the file alone.
    ASSERT_TRUE(drop(root, urls_of({fixture("tagged.ogg")}, {QStringLiteral("https://example.org/b.flac")})));
    // The web address is dropped and only the local file is scanned.
    EXPECT_EQ(added_paths(recorder_.until_scans_end(1)), std::vector{fixture("tagged.ogg")});
    // A drop without local files starts nothing.
    EXPECT_FALSE(drop(root, urls_of({}, {QStringLiteral("https://example.org/c.flac")})));
    // Longer than the 80 ms gathering window, so a job would have begun by now.
    QTest::qWait(200);
    EXPECT_TRUE(recorder_.take().empty());
}

// ---- size ----

TEST_F(Hook, EveryResizeReportsTheSizeInLogicalPixels) {
    QQuickWindow* root = harness_.root();
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root, 20000));
    // Drops whatever the show reported, so only the resize below counts.
    recorder_.take();
    // Polled for up to about 2 s, because the resize reaches the window through the event loop.
    root->resize(523, 641);
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
        QTest::qWait(10);
        for (const auto& text : recorder_.texts()) seen = seen || text == "WindowSize 523 641";
    }
    EXPECT_TRUE(seen);
    // The report is the resize event's own size, which Qt gives in logical pixels; the same
    // size again is no new size.
    QResizeEvent event(QSize(700, 800), QSize(523, 641));
    // A size report does not consume the event.
    EXPECT_FALSE(hook_->handle_window_event(event));
    // The hook remembers the last size it reported, so the same size a second time sends nothing.
    EXPECT_FALSE(hook_->handle_window_event(event));
    EXPECT_EQ(recorder_.texts(), Strings{"WindowSize 700 800"});
}

TEST_F(Hook, MappingTheWindowAtItsSizeReportsNoSize) {
    // Start-up sizes the window before the hook is installed: the engine keeps its saved size
    // until the window really changes size.
    QQuickWindow* root = harness_.root();
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root, 20000));
    // Waits past the show so any report it set off would have arrived; the window is mapped at the
    // size it already had, and nothing is sent.
    QTest::qWait(200);
    EXPECT_TRUE(recorder_.take().empty());
}

}  // namespace
}  // namespace vesnel::platform
