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
    // The add-music task: waits for the answer and hands the paths to one scan job.
    auto answered = [this, sender = std::move(sender)](QStringList paths) mutable {
        picker_open_ = false;
        // The picker may be what called: it goes once this turn is over.
        if (open_) open_.release()->deleteLater();
        if (paths.isEmpty()) return;
        std::vector<std::filesystem::path> chosen;
        for (const QString& path : paths) chosen.emplace_back(QFile::encodeName(path).toStdString());
        library::spawn_scan_worker(std::move(chosen), false, std::move(sender));
    };
    QQuickWindow* parent = window.window();
    // The portal's picker first; where there is none, Qt's own dialog.
    auto shared = std::make_shared<decltype(answered)>(std::move(answered));
    auto unavailable = [this, parent = QPointer<QQuickWindow>(parent), request, shared] {
        if (open_) open_.release()->deleteLater();
        if (!parent) return (*shared)({});
        open_ = open_dialog_picker(parent, request, [shared](QStringList paths) { (*shared)(std::move(paths)); });
    };
    open_ = open_portal_picker(parent, request, [shared](QStringList paths) { (*shared)(std::move(paths)); },
                               std::move(unavailable));
}

}  // namespace vesnel::platform
