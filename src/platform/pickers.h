#pragma once
// The file and folder pickers that add music: at most one at a time, "Add music" for several
// files with the "Audio" filter or "Add a music folder" for one folder, opened without blocking
// the window. The chosen paths go to a scan worker with play-first off; a cancel adds nothing.
// UI thread only.

#include <QString>
#include <QStringList>
#include <functional>

#include "engine/records.h"
#include "ui/player_window.h"

namespace vesnel::platform {

inline const QString files_picker_title = QStringLiteral("Add music");
inline const QString folder_picker_title = QStringLiteral("Add a music folder");

// True from a picker's request until its answer (or cancel) has arrived.
bool picker_open();

// Opens the file picker (folder false) or the folder picker (folder true) for `window`; the
// request owns `sender` and hands it to the scan of the chosen paths. While a picker is open a
// request is dropped, not queued.
void request_add_dialog(const ui::PlayerWindow& window, bool folder, engine::CommandSender sender);

// ---- the dialog layer (one implementation per toolkit) ----

// What a picker is asked to show.
struct PickerRequest {
    QString title;
    bool folder = false;
    QStringList name_filters;  // files only: "Name (*.ext ...)"
};

// Opens one picker over `window` without blocking; `answered` runs once on the UI thread with
// the chosen paths in the picker's order (empty when cancelled or when it could not be shown).
void open_picker(const ui::PlayerWindow& window, const PickerRequest& request,
                 std::function<void(QStringList paths)> answered);

}  // namespace vesnel::platform
