#include "platform/pickers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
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

QString Pickers::start_folder() const {
    if (!last_folder_.isEmpty() && QFileInfo(last_folder_).isDir()) return last_folder_;
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty() && QFileInfo(music).isDir()) return music;
    return QDir::homePath();
}

void Pickers::request_add_dialog(const ui::PlayerWindow& window, bool folder, engine::CommandSender sender) {
    if (picker_open_) return;
    picker_open_ = true;
    PickerRequest request{folder ? folder_picker_title : files_picker_title, folder, {}, {}, start_folder()};
    if (!folder) {
        request.filter_name = QStringLiteral("Audio");
        for (const std::string_view extension : library::supported_audio_extensions)
            request.extensions << QString::fromLatin1(extension.data(), qsizetype(extension.size()));
    }
    // The add-music task: one answer, whichever picker gives it.
    auto held = std::make_shared<engine::CommandSender>(std::move(sender));
    PickerAnswered answered = [this, held, folder](QStringList paths) {
        answer(std::move(paths), folder, std::move(*held));
    };
    const QPointer<QQuickWindow> parent = window.window();
    if (portal_stopped_) {
        open_ = open_dialog_picker(parent, request, answered);
        return;
    }
    // The portal's picker first; where there is none, Qt's own dialog.
    open_ = open_portal_picker(parent, request, answered,
                               [this, parent, request, answered, held](PortalFailure failure, QString reason) {
        let_go();
        if (failure == PortalFailure::Stopped) {
            // The user may be waiting on a picker that will never come: say why, and let the
            // next request open one that does.
            portal_stopped_ = true;
            (void)held->send(engine::cmd::SetStatus{reason.toStdString()});
            return answered({});
        }
        if (!parent) return answered({});
        open_ = open_dialog_picker(parent, request, answered);
    });
}

void Pickers::answer(QStringList paths, bool folder, engine::CommandSender sender) {
    picker_open_ = false;
    let_go();
    if (paths.isEmpty()) return;
    last_folder_ = folder ? paths.front() : QFileInfo(paths.front()).absolutePath();
    std::vector<std::filesystem::path> chosen;
    for (const QString& path : paths) chosen.emplace_back(QFile::encodeName(path).toStdString());
    library::spawn_scan_worker(std::move(chosen), false, std::move(sender));
}

void Pickers::let_go() {
    // The picker may be what is calling: it goes once this turn is over.
    if (open_) open_.release()->deleteLater();
}

}  // namespace vesnel::platform
