#include "platform/pickers.h"

#include <QFile>
#include <filesystem>
#include <vector>

#include "library/scan_worker.h"
#include "library/track_info.h"

namespace vesnel::platform {

QString name_filter(const PickerRequest& request) {
    QStringList patterns;
    for (const QString& extension : request.extensions) patterns << QStringLiteral("*.") + extension;
    return QStringLiteral("%1 (%2)").arg(request.filter_name, patterns.join(QLatin1Char(' ')));
}

Pickers::~Pickers() = default;

void Pickers::request_add_dialog(const ui::PlayerWindow& window, bool folder, engine::CommandSender sender) {
    if (picker_open_) return;
    picker_open_ = true;
    PickerRequest request{folder ? folder_picker_title : files_picker_title, folder, {}, {}};
    if (!folder) {
        request.filter_name = QStringLiteral("Audio");
        for (const std::string_view extension : library::supported_audio_extensions)
            request.extensions << QString::fromLatin1(extension.data(), qsizetype(extension.size()));
    }
    // The add-music task: one answer, whichever picker gives it.
    auto held = std::make_shared<engine::CommandSender>(std::move(sender));
    PickerAnswered answered = [this, held](QStringList paths) { answer(std::move(paths), std::move(*held)); };
    // The portal's picker first; where there is none, Qt's own dialog.
    const QPointer<QQuickWindow> parent = window.window();
    open_ = open_portal_picker(parent, request, answered, [this, parent, request, answered] {
        let_go();
        if (!parent) return answered({});
        open_ = open_dialog_picker(parent, request, answered);
    });
}

void Pickers::answer(QStringList paths, engine::CommandSender sender) {
    picker_open_ = false;
    let_go();
    if (paths.isEmpty()) return;
    std::vector<std::filesystem::path> chosen;
    for (const QString& path : paths) chosen.emplace_back(QFile::encodeName(path).toStdString());
    library::spawn_scan_worker(std::move(chosen), false, std::move(sender));
}

void Pickers::let_go() {
    // The picker may be what is calling: it goes once this turn is over.
    if (open_) open_.release()->deleteLater();
}

}  // namespace vesnel::platform
