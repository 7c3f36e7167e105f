#include "platform/pickers.h"

#include <QFile>
#include <filesystem>
#include <vector>

#include "library/scan_worker.h"
#include "library/track_info.h"

namespace vesnel::platform {
namespace {

// UI thread only.
bool picker_is_open = false;

// The supported extensions, in both cases: the pickers' name matching is case-sensitive here.
QString audio_filter() {
    QStringList patterns;
    for (const bool upper : {false, true}) {
        for (const std::string_view extension : library::supported_audio_extensions) {
            const QString text = QString::fromLatin1(extension.data(), qsizetype(extension.size()));
            patterns << QStringLiteral("*.") + (upper ? text.toUpper() : text);
        }
    }
    return QStringLiteral("Audio (%1)").arg(patterns.join(QLatin1Char(' ')));
}

}  // namespace

bool picker_open() { return picker_is_open; }

void request_add_dialog(const ui::PlayerWindow& window, bool folder, engine::CommandSender sender) {
    if (picker_is_open) return;
    picker_is_open = true;
    PickerRequest request{folder ? folder_picker_title : files_picker_title, folder, {}};
    if (!folder) request.name_filters << audio_filter();
    // The add-music task: waits for the answer and hands the paths to a scan job.
    open_picker(window, request, [sender = std::move(sender)](QStringList paths) mutable {
        picker_is_open = false;
        if (paths.isEmpty()) return;
        std::vector<std::filesystem::path> chosen;
        for (const QString& path : paths) chosen.emplace_back(QFile::encodeName(path).toStdString());
        library::spawn_scan_worker(std::move(chosen), false, std::move(sender));
    });
}

}  // namespace vesnel::platform
