#include "shortcuts.h"

namespace vesnel::ui {
namespace {

// The places the shortcuts use.
constexpr PhysicalKey escape{9, Qt::Key_Escape}, r{27, Qt::Key_R}, o{32, Qt::Key_O}, s{39, Qt::Key_S},
    x{53, Qt::Key_X}, m{58, Qt::Key_M}, space{65, Qt::Key_Space}, f1{67, Qt::Key_F1}, f2{68, Qt::Key_F2},
    up{111, Qt::Key_Up}, left{113, Qt::Key_Left}, right{114, Qt::Key_Right}, down{116, Qt::Key_Down},
    del{119, Qt::Key_Delete};
// The main Enter; the keypad's (Qt::Key_Enter, code 104) is another key.
constexpr PhysicalKey enter{36, Qt::Key_Return};

constexpr auto ctrl = Qt::ControlModifier;
constexpr auto shift = Qt::ShiftModifier;
constexpr auto alt = Qt::AltModifier;
constexpr auto pass_on = Repeats::PassOn;
using enum KeyAction;

// clang-format off
constexpr Shortcut table[] = {
    // key text                description         keys                                   required      refused       repeats
    {u"Space",                u"Play / pause",    {{space, PlayPause}},                  {},           command_keys, pass_on},
    {u"F1 / F2",              u"Previous / next", {{f1, Previous}, {f2, Next}}},
    // Each repeat a seek, held back to one per gap by the hook.
    {u"\u2190 / \u2192",      u"Seek 5 seconds",  {{left, SeekBack}, {right, SeekForward}}, {},        command_keys},
    // By the character typed, whichever key types it: the hook's own rule.
    {u"+ / \u2212",           u"Volume"},
    {u"M",                    u"Mute",            {{m, Mute}},                           {},           command_keys, pass_on},
    {u"X",                    u"Stop",            {{x, Stop}},                           {},           command_keys},
    {u"S",                    u"Shuffle",         {{s, Shuffle}},                        {},           command_keys, pass_on},
    {u"R",                    u"Cycle repeat",    {{r, CycleRepeat}},                    {},           command_keys, pass_on},
    {u"Ctrl+O",               u"Add files",       {{o, AddFiles}},                       ctrl,         shift},
    {u"Ctrl+Shift+O",         u"Add folder",      {{o, AddFolder}},                      ctrl | shift},
    {u"\u2191 / \u2193",      u"Select track",    {{up, SelectUp}, {down, SelectDown}},  {},           alt},
    {u"Enter",                u"Play",            {{enter, PlaySelected}}},
    {u"Delete",               u"Remove",          {{del, RemoveSelected}},               {},           ctrl},
    {u"Ctrl+Delete",          u"Clear queue",     {{del, ClearQueue}},                   ctrl},
    {u"Alt+\u2191 / \u2193",  u"Reorder",         {{up, MoveUp}, {down, MoveDown}},      alt},
    // The mini player's own, not a key.
    {u"Mini + wheel",         u"Volume"},
    // Not on the settings page.
    {{},                      {},                 {{escape, CloseSettings}}},
};
// clang-format on

}  // namespace

std::span<const Shortcut> shortcuts() { return table; }

}  // namespace vesnel::ui
