#pragma once
// The file and folder pickers that add music: at most one at a time, "Add music" for several
// files with the "Audio" filter or "Add a music folder" for one folder, opened without blocking
// the window. The chosen paths go to a scan worker with play-first off; a cancel adds nothing.
// The system's picker is the desktop portal's when the session bus has one, else Qt's own file
// dialog in a window of its own, owned by the player's window. A portal that fails a request,
// gives no reply in time or leaves the bus ends it as a cancel, and Qt's dialog serves for the
// rest of the run. UI thread only.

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
    // Qt's own dialog only: the folder it opens in.
    QString start_folder;
};

// Called once, on the UI thread, with the chosen paths in the picker's order (empty when
// cancelled or when no picker could be shown).
using PickerAnswered = std::function<void(QStringList paths)>;

// How the portal let a request go without an answer.
enum class PortalFailure {
    Unavailable,  // it never had the request: no session bus, no portal, no file chooser
    Stopped,      // it had the request, and failed it, gave no reply in time, or left the bus
};
// Called once, on the UI thread, instead of the answer; `reason` is for the user.
using PortalFailed = std::function<void(PortalFailure failure, QString reason)>;

// How long the portal has to reply to the request with its handle. A working portal replies at
// once and only its answer waits for the user.
inline constexpr int portal_reply_bound_ms = 5000;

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

    // Where Qt's own dialog opens: the last folder chosen in this run (a chosen folder, or the
    // folder of the chosen files), else the user's music folder, else home.
    QString start_folder() const;

    // Opens the file picker (folder false) or the folder picker (folder true) over `window`;
    // the request owns `sender` and hands it to the scan of the chosen paths. While a picker
    // is open a request is dropped, not queued.
    void request_add_dialog(const ui::PlayerWindow& window, bool folder, engine::CommandSender sender);

private:
    // A picker's answer: the picker closes, and chosen paths become one scan job.
    void answer(QStringList paths, bool folder, engine::CommandSender sender);
    void let_go();

    bool picker_open_ = false;
    std::unique_ptr<OpenPicker> open_;  // the open picker, the portal's or Qt's
    bool portal_stopped_ = false;       // the portal let a request down: Qt's dialog from now on
    QString last_folder_;               // empty until something is chosen
};

// ---- the dialog layer ----

// The "Audio" filter as a name filter of Qt's file dialog: "Audio (*.mp3 *.flac ...)".
QString name_filter(const PickerRequest& request);

// Opens the desktop portal's picker over `parent`. When the portal cannot take the request, or
// fails it, does not reply within portal_reply_bound_ms or leaves the bus before it answers,
// `failed` runs instead of `answered`, once. Neither runs before this returns. The user may
// take as long as they like over the portal's picker: its answer is waited for.
std::unique_ptr<OpenPicker> open_portal_picker(QQuickWindow* parent, const PickerRequest& request,
                                               PickerAnswered answered, PortalFailed failed);

// Opens Qt's own file dialog as a top-level window owned by `parent` and modal to it, in the
// request's start folder. Without a widget application no dialog can be shown: the answer is
// empty, on the next event-loop turn.
std::unique_ptr<OpenPicker> open_dialog_picker(QQuickWindow* parent, const PickerRequest& request,
                                               PickerAnswered answered);

}  // namespace vesnel::platform
