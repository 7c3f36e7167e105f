#pragma once
// The file and folder pickers that add music: at most one at a time, "Add music" for several
// files with the "Audio" filter or "Add a music folder" for one folder, opened without blocking
// the window. The chosen paths go to a scan worker with play-first off; a cancel adds nothing.
// The system's picker is the desktop portal's when the session bus has one, else Qt's own file
// dialog in a window of its own, owned by the player's window. UI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "engine/records.h"
#include "ui/player_window.h"

class QQuickWindow;

namespace vesnel::platform {

inline const QString files_picker_title = QStringLiteral("Add music");
inline const QString folder_picker_title = QStringLiteral("Add a music folder");

// What a picker is asked to show.
struct PickerRequest {
    QString title;
    bool folder = false;
    // Files only: the one filter, "Audio", with the supported extensions (lower case; every
    // picker matches them in any letter case).
    QString filter_name;
    QStringList extensions;
};

// Called once, on the UI thread, with the chosen paths in the picker's order (empty when
// cancelled or when no picker could be shown).
using PickerAnswered = std::function<void(QStringList paths)>;

// One open picker of the dialog layer. Destroying it closes the picker without an answer; the
// player's window going away closes it with an empty answer.
class OpenPicker : public QObject {
public:
    using QObject::QObject;
};

// The pickers of one windowed run: which is open, and the requests. The run owns it (it
// outlives the window); the window event hook, the add callbacks and the focus-loss check are
// handed it.
class Pickers {
public:
    Pickers() = default;
    Pickers(const Pickers&) = delete;
    Pickers& operator=(const Pickers&) = delete;
    ~Pickers();

    // True from a picker's request until its answer (or cancel) has arrived.
    bool picker_open() const { return picker_open_; }

    // Opens the file picker (folder false) or the folder picker (folder true) over `window`;
    // the request owns `sender` and hands it to the scan of the chosen paths. While a picker
    // is open a request is dropped, not queued.
    void request_add_dialog(const ui::PlayerWindow& window, bool folder, engine::CommandSender sender);

private:
    // A picker's answer: the picker closes, and chosen paths become one scan job.
    void answer(QStringList paths, engine::CommandSender sender);
    void let_go();

    bool picker_open_ = false;
    std::unique_ptr<OpenPicker> open_;  // the open picker, the portal's or Qt's
};

// ---- the dialog layer ----

// The "Audio" filter as a name filter of Qt's file dialog: "Audio (*.mp3 *.flac ...)".
QString name_filter(const PickerRequest& request);

// Opens the desktop portal's picker over `parent`. When the portal cannot take the request (no
// session bus, no portal, no file chooser), `unavailable` runs instead of `answered`, once.
// Neither runs before this returns.
std::unique_ptr<OpenPicker> open_portal_picker(QQuickWindow* parent, const PickerRequest& request,
                                               PickerAnswered answered, std::function<void()> unavailable);

// Opens Qt's own file dialog as a top-level window owned by `parent`. Without a widget
// application no dialog can be shown: the answer is empty, on the next event-loop turn.
std::unique_ptr<OpenPicker> open_dialog_picker(QQuickWindow* parent, const PickerRequest& request,
                                               PickerAnswered answered);

}  // namespace vesnel::platform
