#pragma once
// The program's shortcuts, listed once: each as the settings page shows it (its key text and
// what it does) with the keys it binds, by their place on a US keyboard, and the rule its keys
// follow. The window event hook acts on this list and the settings page's table shows it
// (ShortcutList), so a new shortcut is one more row here.

#include <QStringView>
#include <QtCore/qnamespace.h>
#include <span>

namespace vesnel::ui {

// A key by its place on a US keyboard: its X11 key code (evdev + 8), and the toolkit's key value
// for the events that carry no code at all. A code of 0 is no key.
struct PhysicalKey {
    quint32 x11_code = 0;
    int qt_key = 0;
};

// What a key of the list does; the window event hook carries it out.
enum class KeyAction {
    PlayPause,
    Previous,
    Next,
    SeekBack,
    SeekForward,
    Mute,
    Stop,
    Shuffle,
    CycleRepeat,
    AddFiles,
    AddFolder,
    SelectUp,
    SelectDown,
    PlaySelected,
    RemoveSelected,
    ClearQueue,
    MoveUp,
    MoveDown,
    CloseSettings,
};

struct KeyBinding {
    PhysicalKey key;
    KeyAction action;
};

// Whether an auto-repeated press of a held key acts again or is passed on.
enum class Repeats { Act, PassOn };

// The modifiers that make a key a command key; Shift alone never does.
inline constexpr Qt::KeyboardModifiers command_keys = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

struct Shortcut {
    QStringView key_text;     // as the settings page shows it; empty for a key it does not list
    QStringView description;  // what it does, as the settings page shows it
    // The keys of its own, matched by place; none where it is no key by place (the volume
    // characters, which the hook matches by character, and the mini player's wheel).
    KeyBinding keys[2] = {};
    // A press is this shortcut's only with every `required` modifier held and no `refused` one.
    Qt::KeyboardModifiers required = {};
    Qt::KeyboardModifiers refused = {};
    Repeats repeats = Repeats::Act;
};

// Every shortcut, in the settings page's order; a press goes to the first whose key and
// modifiers it matches.
std::span<const Shortcut> shortcuts();

}  // namespace vesnel::ui
