// The player as its desktop sees it, for the bench scripts: how long the UI thread takes to
// answer media-controls reads (it answers them between its other work, so a slow answer is a
// stall of that thread), and a restart measured from outside: the first frame on the X display,
// the saved current track in the media controls, and that track playing after a Play request.
//   vesnel_bench_probe latency SECONDS [INTERVAL_MS]
//       reads PlaybackStatus every INTERVAL_MS (default 10) for SECONDS; prints
//       "reads=N median_ms=M p99_ms=P max_ms=X over_50ms=K" (reads before the player is on the
//       bus are not counted).
//   vesnel_bench_probe add vesnel BINARY CONFIG_DIR FOLDER
//   vesnel_bench_probe add audacious FOLDER COUNT
//   vesnel_bench_probe add mpv FOLDER COUNT
//       starts the player on FOLDER and prints "whole_queue_ms=T", the time from the fork until
//       the whole folder is in its list, negative when not within 30 s. Vesnel's is the last
//       change of its queue heading ("QUEUE  N") on the X display, once it has stood still for
//       2 s, with "rows=N", the queue its session keeps after a quit; Audacious's is its D-Bus
//       playlist length reaching COUNT, mpv's its playlist-count over its IPC socket. Vesnel
//       starts with a fresh CONFIG_DIR in its default window; Audacious with the XDG folders it is
//       given.
//   vesnel_bench_probe restart BINARY CONFIG_DIR TITLE [ROUNDS]
//       starts BINARY --config-dir CONFIG_DIR ROUNDS times (default 5), restoring the session file
//       after each run; prints per round "first_frame_ms=F shown_ms=S playing_ms=P", where shown is
//       the media controls naming TITLE and playing their PlaybackStatus after a Play sent then.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariantMap>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "x_pixels.h"

namespace {

using Clock = std::chrono::steady_clock;
const QString kService = QStringLiteral("org.mpris.MediaPlayer2.vesnel");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
// The window's background, light or dark: a session without a theme follows the desktop's.
constexpr std::uint32_t kLightBackground = 0xf6f8f6;
constexpr std::uint32_t kDarkBackground = 0x121716;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// One property of the player interface, or an invalid variant while the player is not on the bus.
QVariant player_property(const QString& name) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << kPlayer << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

int latency(double seconds, int interval_ms) {
    std::vector<double> answers;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        const auto asked = Clock::now();
        const bool answered = player_property(QStringLiteral("PlaybackStatus")).isValid();
        const double took = ms_since(asked);
        if (answered) answers.push_back(took);
        std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    }
    if (answers.empty()) {
        std::printf("reads=0\n");
        return 1;
    }
    std::vector<double> sorted = answers;
    std::sort(sorted.begin(), sorted.end());
    const auto over = std::count_if(sorted.begin(), sorted.end(), [](double v) { return v > 50.0; });
    std::printf("reads=%zu median_ms=%.2f p99_ms=%.1f max_ms=%.1f over_50ms=%ld\n", sorted.size(),
                sorted[sorted.size() / 2], sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)], sorted.back(),
                long(over));
    return 0;
}

// Whether the window shows its background anywhere on a 5 x 5 grid of points: a long queue may
// cover the centre with rows, and before its first frame the window shows none of it.
bool shows_background(xcb_connection_t* c, xcb_window_t w) {
    const auto [width, height] = vesnel::bench::window_size(c, w);
    for (int i = 1; i <= 5; ++i) {
        for (int j = 1; j <= 5; ++j) {
            const std::uint32_t pixel =
                vesnel::bench::pixel_at(c, w, std::int16_t(width * i / 6), std::int16_t(height * j / 6));
            if (pixel == kLightBackground || pixel == kDarkBackground) return true;
        }
    }
    return false;
}

// One start: the three times in milliseconds from the fork, negative when not seen within 20 s.
struct Times {
    double first_frame = -1, shown = -1, playing = -1;
};

Times start_once(const std::string& binary, const std::string& config, const QString& title) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    Times t;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(binary.c_str(), binary.c_str(), "--config-dir", config.c_str(), "--seconds", "25", nullptr);
        _exit(127);
    }
    xcb_window_t mapped = XCB_NONE;
    const auto give_up = start + std::chrono::seconds(20);
    bool asked_to_play = false;
    while (Clock::now() < give_up && t.playing < 0) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped == XCB_NONE) {
                mapped = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
            }
            std::free(e);
        }
        if (t.first_frame < 0 && mapped != XCB_NONE && shows_background(c, mapped)) t.first_frame = ms_since(start);
        if (t.shown < 0) {
            const QVariantMap metadata = qdbus_cast<QVariantMap>(player_property(QStringLiteral("Metadata")));
            if (metadata.value(QStringLiteral("xesam:title")).toString() == title) t.shown = ms_since(start);
        }
        if (t.shown >= 0 && !asked_to_play) {
            QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(kService, kPath, kPlayer, QStringLiteral("Play")),
                                               QDBus::Block, 2000);
            asked_to_play = true;
        }
        if (asked_to_play && player_property(QStringLiteral("PlaybackStatus")).toString() == QLatin1String("Playing")) {
            t.playing = ms_since(start);
        }
        usleep(1000);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    xcb_disconnect(c);
    return t;
}

int restart(const std::string& binary, const std::string& config, const QString& title, int rounds) {
    namespace fs = std::filesystem;
    const fs::path session = fs::path(config) / "session.toml";
    const fs::path kept = fs::path(config) / "session.kept";
    fs::copy_file(session, kept, fs::copy_options::overwrite_existing);
    for (int r = 0; r < rounds; ++r) {
        const Times t = start_once(binary, config, title);
        fs::copy_file(kept, session, fs::copy_options::overwrite_existing);  // every start from the same session
        std::printf("first_frame_ms=%.0f shown_ms=%.0f playing_ms=%.0f\n", t.first_frame, t.shown, t.playing);
        std::fflush(stdout);
    }
    fs::remove(kept);
    return 0;
}

// ---- adding a folder, beside its peers ------------------------------------------------------

pid_t spawn(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void end_child(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The queue heading's place in the default window (460 x 660 logical pixels at scale 1): left of
// the toolbar's buttons, which change only when the queue stops being empty.
constexpr std::int16_t kHeadingX = 30, kHeadingY = 374;
constexpr std::uint16_t kHeadingWidth = 175, kHeadingHeight = 28;

std::string heading_pixels(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, kHeadingX, kHeadingY, kHeadingWidth, kHeadingHeight, ~0u),
        nullptr);
    if (!image) return {};
    std::string bytes(reinterpret_cast<const char*>(xcb_get_image_data(image)), xcb_get_image_data_length(image));
    std::free(image);
    return bytes;
}

// The entries of the session's queue line: its quoted paths.
long saved_queue_rows(const std::filesystem::path& session) {
    std::FILE* f = std::fopen(session.c_str(), "r");
    if (!f) return -1;
    long quotes = 0;
    bool in_queue = false;
    for (int ch, column = 0; (ch = std::fgetc(f)) != EOF; ++column) {
        if (ch == '\n') {
            if (in_queue) break;
            column = -1;
            continue;
        }
        if (column == 0) in_queue = ch == 'q';
        if (in_queue && ch == '"') ++quotes;
    }
    std::fclose(f);
    return quotes / 2;
}

int add_vesnel(const std::string& binary, const std::string& config, const std::string& folder) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    const auto start = Clock::now();
    const pid_t pid = spawn({binary, "--config-dir", config, "--seconds", "40", "--", folder});
    xcb_window_t mapped = XCB_NONE;
    std::string shown;
    double changed = -1;
    auto last_change = start;
    while (Clock::now() < start + std::chrono::seconds(30)) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped == XCB_NONE) {
                mapped = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
            }
            std::free(e);
        }
        if (mapped != XCB_NONE) {
            std::string now = heading_pixels(c, mapped);
            if (!now.empty() && now != shown) {
                shown = std::move(now);
                changed = ms_since(start);
                last_change = Clock::now();
            }
            if (changed >= 0 && Clock::now() - last_change > std::chrono::seconds(2)) break;
        }
        usleep(1000);
    }
    end_child(pid);
    xcb_disconnect(c);
    std::printf("whole_queue_ms=%.0f rows=%ld\n", changed, saved_queue_rows(std::filesystem::path(config) / "session.toml"));
    return 0;
}

int add_audacious(const std::string& folder, long count) {
    const auto start = Clock::now();
    const pid_t pid = spawn({"audacious", folder});
    double whole = -1;
    QString last;  // the last answer, for a run that never gets there
    const QString name = QStringLiteral("org.atheme.audacious");
    while (Clock::now() < start + std::chrono::seconds(30)) {
        // Asked only once it owns its name, and not too often: Audacious 4.2 aborts now and then
        // when its playlist is asked for while it is still starting.
        usleep(5000);
        if (!QDBusConnection::sessionBus().interface()->isServiceRegistered(name)) {
            last = QStringLiteral("not on the bus");
            continue;
        }
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(name, QStringLiteral("/org/atheme/audacious"),
                                           QStringLiteral("org.atheme.audacious"), QStringLiteral("Length")),
            QDBus::Block, 2000);
        const bool answered = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
        last = answered ? reply.arguments().first().toString() : reply.errorName();
        if (answered && reply.arguments().first().toLongLong() >= count) {
            whole = ms_since(start);
            break;
        }
    }
    end_child(pid);
    if (whole < 0) {
        std::printf("whole_queue_ms=-1 last=%s\n", qPrintable(last));
    } else {
        std::printf("whole_queue_ms=%.0f\n", whole);
    }
    return 0;
}

// mpv's playlist-count over its IPC socket; -1 while it does not answer.
long mpv_playlist_count(const std::string& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    long count = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const char request[] = "{\"command\":[\"get_property\",\"playlist-count\"],\"request_id\":7}\n";
        if (::write(fd, request, sizeof request - 1) == ssize_t(sizeof request - 1)) {
            std::string answer;
            char buffer[4096];
            const auto give_up = Clock::now() + std::chrono::seconds(2);
            while (answer.find("\"request_id\":7") == std::string::npos && Clock::now() < give_up) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                answer.append(buffer, std::size_t(n));
            }
            const std::size_t line = answer.rfind('\n', answer.find("\"request_id\":7"));
            const std::size_t data = answer.find("\"data\":", line == std::string::npos ? 0 : line);
            if (data != std::string::npos) count = std::atol(answer.c_str() + data + 7);
        }
    }
    ::close(fd);
    return count;
}

int add_mpv(const std::string& folder, long count) {
    const std::string socket_path = (std::filesystem::temp_directory_path() /
                                     ("vesnel-probe-mpv-" + std::to_string(getpid()) + ".sock")).string();
    const auto start = Clock::now();
    const pid_t pid = spawn({"mpv", "--no-config", "--pause", "--no-video", "--ao=null",
                             "--input-ipc-server=" + socket_path, folder});
    double whole = -1;
    while (Clock::now() < start + std::chrono::seconds(30)) {
        if (mpv_playlist_count(socket_path) >= count) {
            whole = ms_since(start);
            break;
        }
        usleep(1000);
    }
    end_child(pid);
    ::unlink(socket_path.c_str());
    std::printf("whole_queue_ms=%.0f\n", whole);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "latency") {
        return latency(std::atof(args[1].c_str()), args.size() >= 3 ? std::atoi(args[2].c_str()) : 10);
    }
    if (args.size() >= 4 && args[0] == "restart") {
        return restart(args[1], args[2], QString::fromStdString(args[3]), args.size() >= 5 ? std::atoi(args[4].c_str()) : 5);
    }
    if (args.size() >= 5 && args[0] == "add" && args[1] == "vesnel") return add_vesnel(args[2], args[3], args[4]);
    if (args.size() >= 4 && args[0] == "add" && args[1] == "audacious") return add_audacious(args[2], std::atol(args[3].c_str()));
    if (args.size() >= 4 && args[0] == "add" && args[1] == "mpv") return add_mpv(args[2], std::atol(args[3].c_str()));
    std::fprintf(stderr,
                 "usage: vesnel_bench_probe latency SECONDS [INTERVAL_MS] | restart BINARY CONFIG_DIR TITLE [ROUNDS] |\n"
                 "       add vesnel BINARY CONFIG_DIR FOLDER | add audacious FOLDER COUNT | add mpv FOLDER COUNT\n");
    return 2;
}
