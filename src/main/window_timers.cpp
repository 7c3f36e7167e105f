#include "main/window_timers.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImageReader>
#include <QImageWriter>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#include "common/os_error.h"

namespace vesnel::shell {
namespace {

constexpr std::chrono::milliseconds snapshot_delay{2000};
// QTimer counts in int milliseconds.
constexpr qint64 longest_step_ms = std::numeric_limits<int>::max();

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

constexpr const char* not_regular = "Not a regular file";
constexpr const char* no_reader = "Nothing reads the pipe";

bool regular_or_pipe(const struct stat& status) { return S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode); }

// Opens `path` for writing: a regular file (truncated), a new one (made), or a pipe that has a
// reader. Anything else (a pipe nobody reads, a device, a folder) is refused without blocking on
// it; writes block from then on, so a reader is waited for while it reads.
Result<int> open_output(const std::filesystem::path& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) == 0 && !regular_or_pipe(status)) return fail(not_regular);
    // Non-blocking: the open of a pipe without a reader would wait for one (ENXIO instead).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno == ENXIO ? std::string(no_reader) : os_error_text(errno));
    if (::fstat(fd, &status) != 0 || !regular_or_pipe(status)) {
        ::close(fd);
        return fail(not_regular);
    }
    if (::fcntl(fd, F_SETFL, 0) != 0 || (S_ISREG(status.st_mode) && ::ftruncate(fd, 0) != 0)) {
        const int error = errno;
        ::close(fd);
        return fail(os_error_text(error));
    }
    return fd;
}

// While it lives, a pipe whose reader goes away fails this thread's writes with EPIPE instead of
// ending the process with SIGPIPE: the run still quits as it should, and the engine saves.
class PipeBreakCaught {
public:
    PipeBreakCaught() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    }
    ~PipeBreakCaught() {
        sigset_t pending;
        if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            const timespec now{};
            while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {}
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    PipeBreakCaught(const PipeBreakCaught&) = delete;
    PipeBreakCaught& operator=(const PipeBreakCaught&) = delete;

private:
    sigset_t pipe_;
    sigset_t before_;
    bool was_pending_ = false;
};

// Writes all of `bytes` to `fd`, waiting on a pipe's reader while it reads, then closes `fd`.
Result<void> write_and_close(int fd, std::string_view bytes) {
    const PipeBreakCaught caught;
    int error = 0;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            error = errno;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0) return fail(os_error_text(error));
    return {};
}

void write_error_file(const std::filesystem::path& path, const std::string& text) {
    if (Result<int> fd = open_output(path)) (void)write_and_close(*fd, text);
}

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

    Result<int> fd = open_output(path);
    if (!fd) return fail(fd.error());
    if (!format) {
        ::close(*fd);
        return fail("No image encoder is offered for the format " + ext.toStdString());
    }
    // Encoded whole before the first byte goes out: a write that fails (a pipe's reader gone, a
    // full disk) then fails only the write, never the encoder half-way.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (ext != "png") writer.setQuality(75);
    if (!writer.write(image)) {
        ::close(*fd);
        return fail(writer.errorString().toStdString());
    }
    return write_and_close(*fd, std::string_view(bytes.constData(), std::size_t(bytes.size())));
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
        if (!written) write_error_file(snapshot_error_path(path), written.error());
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
