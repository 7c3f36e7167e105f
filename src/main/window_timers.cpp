#include "main/window_timers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>

namespace vesnel::shell {
namespace {

constexpr std::chrono::milliseconds snapshot_delay{2000};
// QTimer counts in int milliseconds.
constexpr qint64 longest_step_ms = std::numeric_limits<int>::max();

QString path_text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The extension, lower-cased, without its dot.
QByteArray extension_of(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return QByteArray::fromStdString(ext).toLower();
}

bool names_image_format(const QByteArray& ext) {
    return !ext.isEmpty() &&
           (QImageReader::supportedImageFormats().contains(ext) || QImageWriter::supportedImageFormats().contains(ext));
}

void request_ui_quit() { QCoreApplication::quit(); }

// One timer step towards the deadline; it re-arms itself until the deadline has passed, since a
// QTimer counts only about 24.8 days. Always through the event loop, so that even a zero delay
// quits a loop that is running.
void arm_quit(QDeadlineTimer deadline) {
    const qint64 left = std::max<qint64>(deadline.remainingTimeNSecs(), 0);
    // Rounded up, so the quit never comes early.
    const qint64 step = std::min<qint64>((left + 999'999) / 1'000'000, longest_step_ms);
    QTimer::singleShot(int(step), Qt::PreciseTimer, QCoreApplication::instance(), [deadline] {
        if (deadline.hasExpired()) {
            quit_after_seconds();
        } else {
            arm_quit(deadline);
        }
    });
}

}  // namespace

Result<void> write_image_file(const QImage& image, const std::filesystem::path& path) {
    const QByteArray ext = extension_of(path);
    const char* format = ext == "png" ? "png" : (ext == "jpg" || ext == "jpeg") ? "jpeg" : nullptr;
    if (!format && !names_image_format(ext)) {
        return fail("The image format could not be determined from the file extension");
    }

    QFile file(path_text(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(file.errorString().toStdString());
    if (!format) return fail("No image encoder is offered for the format " + ext.toStdString());

    QImageWriter writer(&file, format);
    if (ext != "png") writer.setQuality(75);
    if (!writer.write(image)) return fail(writer.errorString().toStdString());
    file.close();
    if (file.error() != QFileDevice::NoError) return fail(file.errorString().toStdString());
    return {};
}

std::filesystem::path snapshot_error_path(const std::filesystem::path& path) {
    std::filesystem::path error = path;
    error.replace_extension("error.txt");
    return error;
}

void write_window_snapshot(const std::filesystem::path& path, const ui::PlayerWindowHandle& handle) {
    if (std::optional<ui::PlayerWindow> window = handle.upgrade()) {
        const QImage image = window->window()->grabWindow();
        const Result<void> written = image.isNull() ? Result<void>(fail("The window could not be rendered"))
                                                    : write_image_file(image, path);
        if (!written) {
            std::ofstream error_file(snapshot_error_path(path), std::ios::binary | std::ios::trunc);
            error_file << written.error();
        }
    }
    request_ui_quit();
}

void quit_after_seconds() { request_ui_quit(); }

void start_snapshot_timer(std::filesystem::path path, ui::PlayerWindowHandle window) {
    QTimer::singleShot(snapshot_delay, Qt::PreciseTimer, QCoreApplication::instance(),
                       [path = std::move(path), window = std::move(window)] { write_window_snapshot(path, window); });
}

void start_quit_timer(double seconds) {
    // Nanoseconds, rounded to the nearest; beyond what the clock counts the run never times out.
    const double nanoseconds = std::round(seconds * 1e9);
    if (!(nanoseconds < 9.0e18)) return;
    arm_quit(QDeadlineTimer(std::chrono::nanoseconds(qint64(nanoseconds)), Qt::PreciseTimer));
}

}  // namespace vesnel::shell
