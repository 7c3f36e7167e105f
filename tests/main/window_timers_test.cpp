// The snapshot and quit timers: the image file by its extension, the error file beside it, and
// the quits.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <thread>
#include <gtest/gtest.h>

#include "main/window_timers.h"
#include "support/quick_harness.h"
#include "support/temp_dir.h"
#include "ui/player_window.h"

namespace vesnel::shell {
namespace {

namespace fs = std::filesystem;
using testing::QuickHarness;
using testing::TempDir;

using vesnel::testing::read_file;

QImage picture() {
    QImage image(64, 48, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) image.setPixelColor(x, y, QColor(x * 4, y * 5, 90));
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

TEST(WriteImageFile, TheExtensionChoosesPngOrJpegOfQuality75) {
    TempDir dir;
    const QImage image = picture();
    for (const char* name : {"out.png", "out.PNG"}) {
        ASSERT_TRUE(write_image_file(image, dir / name).ok()) << name;
        const QImage back(QString::fromStdString((dir / name).string()), "png");
        EXPECT_EQ(back.convertToFormat(image.format()), image) << name;  // lossless
    }
    for (const char* name : {"out.jpg", "out.JPEG"}) {
        ASSERT_TRUE(write_image_file(image, dir / name).ok()) << name;
        EXPECT_EQ(QByteArray::fromStdString(read_file(dir / name)), encoded(image, "jpeg", 75)) << name;
    }
}

TEST(WriteImageFile, OtherExtensionsFail) {
    TempDir dir;
    const QImage image = picture();
    // Names no image format (or none): nothing is created.
    for (const char* name : {"out.txt", "out", "out."}) {
        const Result<void> written = write_image_file(image, dir / name);
        EXPECT_FALSE(written.ok()) << name;
        EXPECT_FALSE(written.error().empty());
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    }
    // An image format without an encoder here: the file is made, then the write fails.
    const Result<void> bmp = write_image_file(image, dir / "out.bmp");
    EXPECT_FALSE(bmp.ok());
    ASSERT_TRUE(fs::exists(dir / "out.bmp"));
    EXPECT_EQ(fs::file_size(dir / "out.bmp"), 0u);
    // A folder that does not exist.
    EXPECT_FALSE(write_image_file(image, dir / "missing" / "out.png").ok());
}

// A device or a folder is not the user's picture, and a pipe nobody reads would block the UI
// thread for ever: all are refused at once.
TEST(WriteImageFile, ARegularFileANewOneOrAPipeWithAReaderIsWritten) {
    TempDir dir;
    const QImage image = picture();
    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir / "null.png");
    fs::create_symlink(dir / "fifo.png", dir / "link-to-fifo.jpg");
    fs::create_directory(dir / "folder.png");
    const struct {
        const char* name;
        const char* error;
    } refused[] = {
        {"fifo.png", "Nothing reads the pipe"},
        {"link-to-fifo.jpg", "Nothing reads the pipe"},
        {"null.png", "Not a regular file"},
        {"folder.png", "Not a regular file"},
    };
    for (const auto& r : refused) {
        const Result<void> written = write_image_file(image, dir / r.name);
        ASSERT_FALSE(written.ok()) << r.name;
        EXPECT_EQ(written.error(), r.error) << r.name;
    }
    // A link to a regular file is written through.
    std::ofstream(dir / "old.png") << "old";
    fs::create_symlink(dir / "old.png", dir / "link.png");
    ASSERT_TRUE(write_image_file(image, dir / "link.png").ok());
    EXPECT_EQ(read_file(dir / "old.png").substr(1, 3), "PNG");
}

// The read end of a FIFO, open before the writer comes: reads `limit` bytes at most (all when
// none is given), then closes.
class PipeReader {
public:
    PipeReader(const fs::path& fifo, std::optional<std::size_t> limit = std::nullopt)
        : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        thread_ = std::thread([this, limit] {
            // No writer has come yet: the poll waits for the first one's bytes, or its end.
            pollfd wanted{fd_, POLLIN, 0};
            while (::poll(&wanted, 1, -1) < 0 && errno == EINTR) {}
            char chunk[4096];
            for (;;) {
                const std::size_t want = limit ? std::min<std::size_t>(sizeof chunk, *limit - std::size_t(bytes_.size())) : sizeof chunk;
                if (want == 0) break;
                const ssize_t got = ::read(fd_, chunk, want);
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                    while (::poll(&wanted, 1, -1) < 0 && errno == EINTR) {}
                    continue;
                }
                if (got <= 0) break;
                bytes_.append(chunk, std::size_t(got));
            }
            ::close(fd_);
        });
    }
    ~PipeReader() { join(); }
    // What it read, once it is done.
    const QByteArray& bytes() {
        join();
        return bytes_;
    }

private:
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    int fd_;
    QByteArray bytes_;
    std::thread thread_;
};

TEST(WriteImageFile, APipeGetsThePictureWhileItsReaderReadsAndFailsWhenItLeaves) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "shot.png").c_str(), 0600), 0);
    // Far more than a pipe holds, so the writer waits for its reader.
    QImage image(640, 480, QImage::Format_ARGB32);
    std::uint32_t seed = 1;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) line[x] = (seed = seed * 1664525u + 1013904223u);
    }
    const QByteArray png = encoded(image, "png", -1);
    ASSERT_GT(png.size(), 1 << 20);

    PipeReader whole(dir / "shot.png");
    ASSERT_TRUE(write_image_file(image, dir / "shot.png").ok());
    EXPECT_EQ(whole.bytes(), png);

    // A reader that leaves after a few bytes: the write fails, and the process lives on with no
    // broken-pipe signal left for it.
    PipeReader leaving(dir / "shot.png", 16);
    const Result<void> broken = write_image_file(image, dir / "shot.png");
    EXPECT_FALSE(broken.ok());
    EXPECT_EQ(leaving.bytes().size(), 16u);
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(SnapshotErrorPath, TheExtensionBecomesErrorTxt) {
    EXPECT_EQ(snapshot_error_path("/tmp/shot.png"), fs::path("/tmp/shot.error.txt"));
    EXPECT_EQ(snapshot_error_path("/tmp/shot"), fs::path("/tmp/shot.error.txt"));
    EXPECT_EQ(snapshot_error_path("/tmp/a.b.bmp"), fs::path("/tmp/a.b.error.txt"));
}

// Runs the application's event loop until something quits it, or `limit` passes (then the
// loop ends with status 7). The loop's status and how long it ran.
std::pair<int, qint64> run_loop(std::chrono::milliseconds limit) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(limit);
    QElapsedTimer clock;
    clock.start();
    const int status = QCoreApplication::exec();
    return {status, clock.elapsed()};
}

TEST(QuitTimer, QuitsAfterItsDelayAndNeverEarly) {
    start_quit_timer(0.3);
    const auto [status, elapsed] = run_loop(std::chrono::milliseconds(5000));
    EXPECT_EQ(status, 0);
    EXPECT_GE(elapsed, 300);

    start_quit_timer(1e-10);  // below half a nanosecond: at once
    EXPECT_EQ(run_loop(std::chrono::milliseconds(5000)).first, 0);

    start_quit_timer(1e30);  // beyond any clock: the run goes on
    EXPECT_EQ(run_loop(std::chrono::milliseconds(300)).first, 7);
    start_quit_timer(30.0 * 24 * 3600);  // longer than one timer step: no early end
    EXPECT_EQ(run_loop(std::chrono::milliseconds(300)).first, 7);
}

TEST(SnapshotTimer, WritesTheRenderedWindowOrItsErrorAndQuits) {
    testing::PlayerWindowHarness harness;
    ASSERT_NE(harness.root(), nullptr);
    harness.root()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(harness.root()));
    const ui::PlayerWindowHandle handle = harness.handle();
    TempDir dir;

    QTimer::singleShot(0, [&] { write_window_snapshot(dir / "shot.png", handle); });
    EXPECT_EQ(run_loop(std::chrono::milliseconds(5000)).first, 0);
    const QImage shot(QString::fromStdString((dir / "shot.png").string()));
    EXPECT_EQ(shot.size(), QSize(460, 660));
    EXPECT_EQ(shot.pixelColor(230, 330), QColor(QStringLiteral("#121716")));
    EXPECT_FALSE(fs::exists(dir / "shot.error.txt"));

    QTimer::singleShot(0, [&] { write_window_snapshot(dir / "shot.txt", handle); });
    EXPECT_EQ(run_loop(std::chrono::milliseconds(5000)).first, 0);
    EXPECT_FALSE(fs::exists(dir / "shot.txt"));
    EXPECT_FALSE(read_file(dir / "shot.error.txt").empty());

    // Neither the image nor its error file can be written: the run still quits.
    QTimer::singleShot(0, [&] { write_window_snapshot(dir / "missing" / "shot.png", handle); });
    EXPECT_EQ(run_loop(std::chrono::milliseconds(5000)).first, 0);

    // A FIFO that nobody reads gets nothing, and its error goes to the error file; one there
    // too is skipped. Neither waits for a reader. A FIFO with a reader gets the picture.
    ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    QTimer::singleShot(0, [&] { write_window_snapshot(dir / "pipe.png", handle); });
    EXPECT_EQ(run_loop(std::chrono::milliseconds(5000)).first, 0);
    EXPECT_EQ(read_file(dir / "pipe.error.txt"), "Nothing reads the pipe");
    {
        PipeReader reader(dir / "pipe.png");
        QTimer::singleShot(0, [&] { write_window_snapshot(dir / "pipe.png", handle); });
        EXPECT_EQ(run_loop(std::chrono::milliseconds(5000)).first, 0);
        EXPECT_EQ(QImage::fromData(reader.bytes(), "png").size(), QSize(460, 660));
    }
    ASSERT_EQ(mkfifo((dir / "both.png").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "both.error.txt").c_str(), 0600), 0);
    QTimer::singleShot(0, [&] { write_window_snapshot(dir / "both.png", handle); });
    EXPECT_EQ(run_loop(std::chrono::milliseconds(5000)).first, 0);

    // The window is gone: nothing is written, and the run quits.
    harness.close();
    QTimer::singleShot(0, [&] { write_window_snapshot(dir / "late.png", handle); });
    EXPECT_EQ(run_loop(std::chrono::milliseconds(5000)).first, 0);
    EXPECT_FALSE(fs::exists(dir / "late.png"));
    EXPECT_FALSE(fs::exists(dir / "late.error.txt"));
}

}  // namespace
}  // namespace vesnel::shell
