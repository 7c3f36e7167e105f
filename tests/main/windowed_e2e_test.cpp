// End-to-end windowed runs of the real `vesnel` binary on the test services' X server,
// PulseAudio server and session bus: the snapshot and its formats, the quit timer, the window's
// title and saved look, and a close request from the window system.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/poll.h"
#include "support/slow_io.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesnel::testing::ChildProcess;
using vesnel::testing::poll_until;
using vesnel::testing::ProcessResult;
using vesnel::testing::run_process;
using vesnel::testing::TempDir;

namespace {

const fs::path kFixtures = VESNEL_FIXTURES;
const std::string kBinary = VESNEL_BINARY;

using vesnel::testing::read_file;

QImage image_at(const fs::path& p) { return QImage(QString::fromStdString(p.string())); }

// The window system's view of the child's window: its id (0 until it is mapped).
unsigned long window_of(pid_t pid) {
    const ProcessResult r = run_process({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, 5s);
    return r.out.empty() ? 0 : std::stoul(r.out);
}

// The longest wait for a started run's window and its first sound: a sanitizer build on a busy
// machine. A poll ends as soon as they are there.
constexpr std::chrono::seconds kStartUp{40};

unsigned long wait_for_window(pid_t pid) {
    unsigned long window = 0;
    poll_until([&] { return (window = window_of(pid)) != 0; }, kStartUp, 50ms);
    return window;
}

std::string window_name(unsigned long window) {
    std::string name = run_process({"/usr/bin/xdotool", "getwindowname", std::to_string(window)}, 5s).out;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Waits for the window's title to become `name`; prints how long that took.
bool wait_for_name(unsigned long window, const std::string& name) {
    const auto start = std::chrono::steady_clock::now();
    if (!poll_until([&] { return window_name(window) == name; }, kStartUp, 50ms)) {
        ADD_FAILURE() << "the title stayed \"" << window_name(window) << "\"";
        return false;
    }
    std::printf("title \"%s\" after %lld ms\n", name.c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start).count()));
    return true;
}

// What a window manager does for its close button: WM_DELETE_WINDOW through WM_PROTOCOLS.
void request_close(unsigned long window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked: the reply proves the server took the request before the connection closes (a
    // request only flushed can be lost with a connection closed at once).
    std::free(xcb_request_check(c, xcb_send_event_checked(c, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT,
                                                           reinterpret_cast<const char*>(&event))));
    xcb_disconnect(c);
}

class WindowedRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr || std::getenv("PULSE_SERVER") == nullptr) {
            GTEST_SKIP() << "needs the test services";
        }
        fs::create_directories(config_);
    }

    std::vector<std::string> argv(std::vector<std::string> extra) const {
        std::vector<std::string> a{kBinary, "--config-dir", config_.string()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    void write_session(const std::string& text) const { std::ofstream(config_ / "session.toml") << text; }
    std::string session() const { return read_file(config_ / "session.toml"); }
    // The dark window as the snapshot mode writes it with the fixture `track` given to play.
    QImage dark_snapshot_with(const char* track) const {
        write_session("dark_mode = true\n");
        const fs::path shot = dir_ / "shot.png";
        const ProcessResult r = run_process(argv({"--snapshot", shot.string(), (kFixtures / track).string()}), 30s);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return image_at(shot);
    }

    TempDir dir_;
    fs::path config_ = dir_ / "config";
};

TEST_F(WindowedRun, SnapshotAboutTwoSecondsAfterStartThenASavedSessionAndExitZero) {
    const fs::path track = kFixtures / "tone-20s-44100.flac";
    // The light theme saved (a session without one follows the desktop, which has no scheme here).
    write_session("dark_mode = false\n");
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = run_process(argv({"--snapshot", (dir_ / "out.png").string(), track.string()}), 20s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_GE(took, 2s);
    const QImage shot = image_at(dir_ / "out.png");
    EXPECT_EQ(shot.size(), QSize(460, 660));
    // The saved light theme: the light window background.
    EXPECT_EQ(shot.pixelColor(230, 330), QColor(QStringLiteral("#f6f8f6")));
    EXPECT_NE(session().find("queue = [\"" + track.string() + "\"]"), std::string::npos) << session();
}

TEST_F(WindowedRun, TheSnapshotExtensionChoosesTheFormatOrTheErrorFile) {
    // Four runs at once, each with a folder of its own.
    struct Run {
        const char* name;
        std::unique_ptr<ChildProcess> child;
    };
    std::vector<Run> runs;
    for (const char* name : {"out.jpg", "out.txt", "out.bmp", "out.PNG", "fifo.png"}) {
        const fs::path folder = dir_ / (std::string(name) + ".d");
        fs::create_directories(folder / "config");
        // Nobody reads this FIFO: a write to it would never end.
        if (name == std::string("fifo.png")) {
            ASSERT_EQ(mkfifo((folder / name).c_str(), 0600), 0);
        }
        runs.push_back({name, std::make_unique<ChildProcess>(std::vector<std::string>{
                                  kBinary, "--config-dir", (folder / "config").string(), "--snapshot",
                                  (folder / name).string()})});
    }
    for (Run& run : runs) {
        ASSERT_TRUE(run.child->wait(20s)) << run.name;
        EXPECT_EQ(run.child->exit_code(), 0) << run.name << ": " << run.child->err();
        EXPECT_EQ(run.child->err(), "") << run.name;
    }
    auto in = [&](const char* run, const char* file) { return dir_ / (std::string(run) + ".d") / file; };
    EXPECT_EQ(read_file(in("out.jpg", "out.jpg")).substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(image_at(in("out.jpg", "out.jpg")).size(), QSize(460, 660));
    EXPECT_FALSE(fs::exists(in("out.jpg", "out.error.txt")));

    EXPECT_FALSE(fs::exists(in("out.txt", "out.txt")));
    EXPECT_FALSE(read_file(in("out.txt", "out.error.txt")).empty());

    ASSERT_TRUE(fs::exists(in("out.bmp", "out.bmp")));
    EXPECT_EQ(fs::file_size(in("out.bmp", "out.bmp")), 0u);
    EXPECT_FALSE(read_file(in("out.bmp", "out.error.txt")).empty());

    EXPECT_EQ(read_file(in("out.PNG", "out.PNG")).substr(1, 3), "PNG");

    EXPECT_EQ(read_file(in("fifo.png", "fifo.error.txt")), "Nothing reads the pipe");
}

// A named pipe with a reader at its other end (`mkfifo shot.png; viewer < shot.png`) gets the
// picture; the error file stays away.
TEST_F(WindowedRun, TheSnapshotGoesIntoAPipeThatHasAReader) {
    const fs::path fifo = dir_ / "shot.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened before the run, as a shell's redirection would be; read to the end meanwhile.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string bytes;
    std::thread reading([&] {
        pollfd wanted{reader, POLLIN, 0};
        char chunk[4096];
        for (;;) {
            while (::poll(&wanted, 1, -1) < 0 && errno == EINTR) {}
            const ssize_t got = ::read(reader, chunk, sizeof chunk);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) break;
            bytes.append(chunk, std::size_t(got));
        }
    });
    const ProcessResult r = run_process(argv({"--snapshot", fifo.string()}), 20s);
    reading.join();
    ::close(reader);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()), "png").size(), QSize(460, 660));
    EXPECT_FALSE(fs::exists(dir_ / "shot.error.txt"));
}

TEST_F(WindowedRun, SecondsEndsTheRunBeforeTheSnapshotAndAReportIsIgnored) {
    const auto start = std::chrono::steady_clock::now();
    // A report path means nothing to a windowed run.
    const ProcessResult r = run_process(
        argv({"--seconds", "1", "--snapshot", (dir_ / "out.png").string(), "--report", (dir_ / "report.txt").string()}),
        20s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GE(took, 1s);  // never early; that the quit came first shows in the missing snapshot
    EXPECT_FALSE(fs::exists(dir_ / "out.png"));
    EXPECT_FALSE(fs::exists(dir_ / "out.error.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "report.txt"));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::exists(config_ / "session.toml"));
}

TEST_F(WindowedRun, TheTitleNamesTheTrackWhilePlaying) {
    ChildProcess idle(argv({"--seconds", "10"}));
    const unsigned long idle_window = wait_for_window(idle.pid());
    ASSERT_NE(idle_window, 0u);
    EXPECT_EQ(window_name(idle_window), "Vesnel");

    ChildProcess playing(argv({"--seconds", "10", (kFixtures / "tone-20s-44100.flac").string()}));
    const unsigned long window = wait_for_window(playing.pid());
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(wait_for_name(window, "tone-20s-44100 \u2014 Vesnel"));
}

TEST_F(WindowedRun, TheSavedSizeIsClampedCompactIsTheMiniSizeAndTheSavedThemeHolds) {
    const struct {
        const char* session;
        QSize size;
        const char* background;
    } cases[] = {
        {"width = 2000.0\nheight = 300.0\ndark_mode = true\n", QSize(1600, 580), "#121716"},
        {"width = 300.0\nheight = 5000.0\ndark_mode = false\n", QSize(400, 1600), "#f6f8f6"},
        {"compact = true\ndark_mode = false\n", QSize(360, 84), "#f6f8f6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        write_session(c.session);
        const ProcessResult r = run_process(argv({"--snapshot", (dir_ / "shot.png").string()}), 20s);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const QImage shot = image_at(dir_ / "shot.png");
        EXPECT_EQ(shot.size(), c.size);
        // The corner lies in the window's padding, whatever the view draws.
        EXPECT_EQ(shot.pixelColor(2, 2), QColor(QString::fromLatin1(c.background)));
    }
    // The engine keeps the saved size until the window reports one of its own.
    write_session("width = 2000.0\nheight = 300.0\n");
    ASSERT_EQ(run_process(argv({"--seconds", "0.5"}), 20s).exit_code, 0);
    EXPECT_NE(session().find("width = 2000.0\nheight = 300.0\n"), std::string::npos) << session();
}

// The palette entries the snapshots are checked against, dark and light.
struct Palette {
    QColor background, surface, border, accent, muted, current_row, current_accent;
};
Palette palette(bool dark) {
    auto c = [](const char* name) { return QColor(QString::fromLatin1(name)); };
    return dark ? Palette{c("#121716"), c("#1c2421"), c("#34413a"), c("#b9edc1"), c("#82958a"), c("#35283f"), c("#dfb9f3")}
                : Palette{c("#f6f8f6"), c("#ffffff"), c("#dce5dd"), c("#286b3e"), c("#5b7063"), c("#ecddf7"), c("#69317f")};
}

// Pixels of `colour` (exactly) inside a rectangle, and their bounding box.
struct Found {
    int count = 0;
    QRect box;
};
Found find_colour(const QImage& image, QRect area, QColor colour, int tolerance = 0) {
    Found f;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) > tolerance || std::abs(p.green() - colour.green()) > tolerance ||
                std::abs(p.blue() - colour.blue()) > tolerance) {
                continue;
            }
            ++f.count;
            f.box = f.box.united(QRect(x, y, 1, 1));
        }
    }
    return f;
}

// The full player at its default 460 x 660 as the snapshot mode writes it: the rows of the
// column at y 22, 70, 178, 237, 299, 347 and 364, 22 px in from both sides.
void check_full_player(const QImage& image, const Palette& p, bool tracks) {
    auto at = [&](int x, int y) { return image.pixelColor(x, y); };
    EXPECT_EQ(at(2, 2), p.background);
    // Header: the "?" button, the last of three, ends 8 px inside the row (x 430) at y 22..54.
    EXPECT_EQ(at(429, 38), p.border);
    EXPECT_EQ(at(431, 38), p.background);
    EXPECT_EQ(at(426, 38), p.surface);
    EXPECT_EQ(at(414, 21), p.background);
    EXPECT_EQ(at(414, 22), p.border);
    // Now playing: the cover frame, 92 px square at (30, 78), its line and the placeholder note
    // centred in it, 36 px square at (58, 106).
    EXPECT_EQ(at(30, 124), p.border);
    EXPECT_EQ(at(121, 124), p.border);
    EXPECT_EQ(at(76, 78), p.border);
    EXPECT_EQ(at(76, 169), p.border);
    EXPECT_EQ(at(29, 124), p.background);
    EXPECT_EQ(at(40, 90), p.surface);
    const Found note = find_colour(image, QRect(31, 79, 90, 90), p.muted, 12);
    EXPECT_GT(note.count, 20);
    EXPECT_TRUE(QRect(58, 106, 36, 36).contains(note.box)) << note.box.x() << "," << note.box.y() << " "
                                                            << note.box.width() << "x" << note.box.height();
    // Seek: the 4 px track across the row (x 30..429, y 188..191).
    EXPECT_EQ(at(300, 189), p.border);
    EXPECT_EQ(at(300, 186), p.background);
    // Transport: five buttons centred as a group of 234 px from x 113; the play circle, 46 px
    // at (207, 237), filled with the accent only while a queue can play.
    EXPECT_EQ(at(113, 260), p.border);   // shuffle's box, 32 px high centred in 46
    EXPECT_EQ(at(116, 247), p.surface);
    EXPECT_EQ(at(116, 242), p.background);
    EXPECT_EQ(at(230, 240), tracks ? p.accent : p.surface);
    EXPECT_EQ(at(230, 280), tracks ? p.accent : p.surface);
    EXPECT_EQ(at(230, 235), p.background);
    EXPECT_EQ(at(209, 245), p.background);  // outside the circle, inside its square
    EXPECT_EQ(at(313, 260), p.border);      // repeat, the last, ends at 113 + 234 - 1 = 346
    EXPECT_EQ(at(347, 260), p.background);
    // Volume: the group of 227 px from x 116.5; the track from x 159.5, the fill to 80 %.
    EXPECT_EQ(at(200, 315), p.accent);
    EXPECT_EQ(at(290, 315), p.border);
    EXPECT_EQ(at(267, 310), p.accent);  // the knob, above the track
    // The divider at y 347, across the row.
    EXPECT_EQ(at(23, 347), p.border);
    EXPECT_EQ(at(437, 347), p.border);
    EXPECT_EQ(at(230, 346), p.background);
    EXPECT_EQ(at(230, 348), p.background);
    EXPECT_EQ(at(20, 347), p.background);
    // The queue frame: x 30..429, y 412..597, its line and rounded corners.
    EXPECT_EQ(at(230, 412), p.border);
    EXPECT_EQ(at(230, 597), p.border);
    EXPECT_EQ(at(30, 500), p.border);
    EXPECT_EQ(at(429, 500), p.border);
    EXPECT_EQ(at(230, 411), p.background);
    EXPECT_EQ(at(30, 412), p.background);  // the corner is round
    // The bottom line at y 622..637: empty with an empty queue, the tip with tracks.
    const Found line = find_colour(image, QRect(22, 618, 416, 24), p.background);
    if (tracks) {
        EXPECT_LT(line.count, 416 * 24);
        EXPECT_EQ(find_colour(image, QRect(22, 600, 416, 21), p.background).count, 416 * 21);
    } else {
        EXPECT_EQ(line.count, 416 * 24);
    }
    if (!tracks) {
        // The invitation, centred in the frame (its middle at 230, 505); the corners aside.
        const Found ink = [&] {
            Found f;
            for (int y = 422; y < 588; ++y) {
                for (int x = 40; x < 420; ++x) {
                    if (image.pixelColor(x, y) != p.surface) f.box = f.box.united(QRect(x, y, 1, 1));
                }
            }
            return f;
        }();
        EXPECT_NEAR(ink.box.center().x(), 230, 3);
        EXPECT_NEAR(ink.box.center().y(), 505, 3);
        EXPECT_LT(ink.box.height(), 16);
        return;
    }
    // Three rows of 54 px from y 412; the second is current: its background from y 466 to 519
    // and its 4 px accent bar at the left.
    EXPECT_EQ(at(300, 440), p.surface);
    EXPECT_EQ(at(300, 465), p.surface);
    EXPECT_EQ(at(300, 466), p.current_row);
    EXPECT_EQ(at(300, 519), p.current_row);
    EXPECT_EQ(at(300, 520), p.surface);
    EXPECT_EQ(at(300, 573), p.surface);
    EXPECT_EQ(at(300, 575), p.surface);  // below the last row: the frame's fill
    EXPECT_EQ(at(32, 493), p.current_accent);
    EXPECT_EQ(at(33, 493), p.current_accent);
    EXPECT_EQ(at(35, 493), p.current_row);
    EXPECT_EQ(at(32, 440), p.surface);
    // The play mark in place of the number, in the row's accent, within the 25 px label.
    const Found mark = find_colour(image, QRect(38, 474, 25, 38), p.current_accent, 16);
    EXPECT_GT(mark.count, 5);
}

// The window in both themes, empty and with a three-track queue (the second track current), as
// the snapshot mode writes it; kept in the build's shots folder for a look by eye.
TEST_F(WindowedRun, SnapshotsOfTheEmptyAndTheThreeTrackWindowInBothThemes) {
    const fs::path shots = VESNEL_SHOTS;
    fs::create_directories(shots);
    std::string three = "queue = [";
    for (const char* track : {"tagged.mp3", "tagged.flac", "tagged.ogg"}) {
        three += std::string(three.back() == '[' ? "" : ", ") + "\"" + (kFixtures / track).string() + "\"";
    }
    three += "]\ncurrent = 1\n";
    for (bool dark : {true, false}) {
        for (bool tracks : {false, true}) {
            const std::string name = std::string(tracks ? "three-tracks" : "empty") + (dark ? "-dark" : "-light");
            SCOPED_TRACE(name);
            write_session((tracks ? three : "") + "dark_mode = " + (dark ? "true" : "false") + "\n");
            const fs::path shot = shots / (name + ".png");
            fs::remove(shot);
            const ProcessResult r = run_process(argv({"--snapshot", shot.string()}), 20s);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const QImage image = image_at(shot);
            ASSERT_EQ(image.size(), QSize(460, 660));
            check_full_player(image, palette(dark), tracks);
            if (tracks) {
                EXPECT_NE(session().find("tagged.ogg"), std::string::npos);
            }
        }
    }
}

// Whether any pixel inside `area` has exactly `colour`: the solid core of a glyph's strokes.
bool shows(const QImage& image, QRect area, const char* colour) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) == QColor(QString::fromLatin1(colour))) return true;
        }
    }
    return false;
}

// A title of 4 MiB is drawn like any other: its first words, elided, on the title line of the
// now-playing block (x 138..429, y 92..117).
TEST_F(WindowedRun, AHugeTitleIsShownOnItsLine) {
    const QImage image = dark_snapshot_with("huge-title.flac");
    // The title's text colour, a semibold 20 px line of glyphs.
    const Found title = find_colour(image, QRect(138, 92, 292, 26), QColor(0xf0, 0xf5, 0xf0), 8);
    EXPECT_GT(title.count, 300) << "the title line is blank";
    EXPECT_GT(title.box.width(), 250);
}

// Where anything is drawn over `under` inside `area`: pixels that differ from it by more than the
// edge of a glyph does.
Found ink(const QImage& image, QRect area, QColor under) {
    Found f;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::max({std::abs(p.red() - under.red()), std::abs(p.green() - under.green()),
                          std::abs(p.blue() - under.blue())}) <= 60) {
                continue;
            }
            ++f.count;
            f.box = f.box.united(QRect(x, y, 1, 1));
        }
    }
    return f;
}

// A title, artist and album of 2,048 characters of colour emoji (409 families of five) are
// drawn as any line that holds more than it can show: emoji across the whole line, then the
// ellipsis at its end. The now-playing lines span x 138..429, the row's text column x 73..317.
TEST_F(WindowedRun, EmojiTagsFillTheirLines) {
    const QImage image = dark_snapshot_with("emoji-tags.flac");
    ASSERT_EQ(image.size(), QSize(460, 660));
    const QColor background = image.pixelColor(134, 100);
    const QColor current_row = image.pixelColor(68, 430);
    const struct {
        const char* line;
        QRect area;
        QColor under;
    } lines[] = {
        {"title", QRect(138, 92, 292, 26), background},
        {"artist", QRect(138, 119, 292, 18), background},
        {"album", QRect(138, 139, 292, 17), background},
        {"row title", QRect(70, 419, 248, 20), current_row},
        {"row artist", QRect(70, 442, 248, 17), current_row},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.line);
        const Found drawn = ink(image, l.area, l.under);
        EXPECT_GT(drawn.count, 1000);
        EXPECT_LT(drawn.box.left(), l.area.left() + 6);
        EXPECT_GT(drawn.box.right(), l.area.right() - 25);
    }
}

// The mini player restored from the session, pinned and unpinned, in both themes, by the
// pixels of the PNG the snapshot writes; kept in the build's shots folder.
TEST_F(WindowedRun, SnapshotsOfTheMiniPlayerPinnedAndUnpinnedInBothThemes) {
    const fs::path shots = VESNEL_SHOTS;
    fs::create_directories(shots);
    struct Colours {
        const char *background, *surface, *text, *accent, *border;
    };
    const Colours dark_colours{"#121716", "#1c2421", "#f0f5f0", "#b9edc1", "#34413a"};
    const Colours light_colours{"#f6f8f6", "#ffffff", "#17291c", "#286b3e", "#dce5dd"};
    for (bool dark : {true, false}) {
        for (bool pinned : {false, true}) {
            const Colours& c = dark ? dark_colours : light_colours;
            const std::string name = std::string("mini-") + (pinned ? "pinned" : "unpinned") + (dark ? "-dark" : "-light");
            SCOPED_TRACE(name);
            write_session("queue = [\"" + (kFixtures / "tagged.flac").string() + "\"]\ncurrent = 0\ncompact = true\n" +
                          "pinned = " + (pinned ? "true" : "false") + "\ndark_mode = " + (dark ? "true" : "false") + "\n");
            const fs::path shot = shots / (name + ".png");
            fs::remove(shot);
            const ProcessResult r = run_process(argv({"--snapshot", shot.string()}), 20s);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const QImage image = image_at(shot);
            ASSERT_EQ(image.size(), QSize(360, 84));
            const QColor frame(QString::fromLatin1(pinned ? c.border : c.background));
            // The backdrop's 1 px frame round the window while pinned; nothing there otherwise.
            for (QPoint edge : {QPoint(0, 0), QPoint(180, 0), QPoint(359, 42), QPoint(180, 83), QPoint(0, 42)}) {
                EXPECT_EQ(image.pixelColor(edge), frame) << edge.x() << "," << edge.y();
            }
            EXPECT_EQ(image.pixelColor(1, 1), QColor(QString::fromLatin1(c.background)));
            // Previous: a framed box from x 12; play/pause: the accent disc from x 50, enabled
            // as the queue has a track; next from x 90, clear of the text column at 124.
            EXPECT_EQ(image.pixelColor(12, 26), QColor(QString::fromLatin1(c.border)));
            EXPECT_EQ(image.pixelColor(16, 26), QColor(QString::fromLatin1(c.surface)));
            EXPECT_EQ(image.pixelColor(54, 26), QColor(QString::fromLatin1(c.accent)));
            EXPECT_EQ(image.pixelColor(123, 26), QColor(QString::fromLatin1(c.border)));
            EXPECT_EQ(image.pixelColor(125, 26), QColor(QString::fromLatin1(c.background)));
            // The title in the text column, and the pin button checked (accent border) only
            // while pinned.
            EXPECT_TRUE(shows(image, QRect(124, 7, 182, 20), c.text));
            EXPECT_EQ(image.pixelColor(331, 28), QColor(QString::fromLatin1(pinned ? c.accent : c.border)));
            // The seek bar's track and its knob at the start.
            EXPECT_EQ(image.pixelColor(300, 64), QColor(QString::fromLatin1(c.border)));
            EXPECT_EQ(image.pixelColor(16, 64), QColor(QString::fromLatin1(c.accent)));
        }
    }
}

TEST_F(WindowedRun, ACloseRequestSavesTheSessionAndExitsZero) {
    const fs::path track = kFixtures / "tone-20s-44100.flac";
    ChildProcess run(argv({track.string()}));
    const unsigned long window = wait_for_window(run.pid());
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(wait_for_name(window, "tone-20s-44100 \u2014 Vesnel"));
    request_close(window);
    ASSERT_TRUE(run.wait(10s)) << "still running after the close request";
    EXPECT_EQ(run.exit_code(), 0) << run.err();
    EXPECT_EQ(run.err(), "");
    const std::string saved = session();
    EXPECT_NE(saved.find("queue = [\"" + track.string() + "\"]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("current = 0"), std::string::npos) << saved;
}

// The value of one `key = value` line of a session text; empty when it has none.
std::string session_value(const std::string& text, const std::string& key) {
    const std::size_t at = text.find("\n" + key + " = ");
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size() + 4;
    return text.substr(from, text.find('\n', from) - from);
}

// playerctl on the test bus; its output without the line end.
std::string playerctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/playerctl", "-p", "vesnel"});
    std::string out = run_process(args, 10s).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Sets the volume through the media controls and waits until they report it back, which
// they do only from a snapshot of the engine.
bool set_volume(const std::string& volume) {
    playerctl({"volume", volume});
    for (int i = 0; i < 100; ++i) {
        const std::string now = playerctl({"volume"});
        if (!now.empty() && std::abs(std::stod(now) - std::stod(volume)) < 1e-4) return true;
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the volume stayed " << playerctl({"volume"});
    return false;
}

// A logout (SIGTERM), Control+C (SIGINT) and a closed terminal (SIGHUP) end the run as
// closing the window does: the heard position saved, exit status 0.
TEST_F(WindowedRun, AQuitSignalSavesTheHeardPositionAndExitsZero) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs the test session bus";
    const fs::path track = kFixtures / "tone-20s-44100.flac";
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(config_ / "session.toml");
        ChildProcess run(argv({track.string()}));
        const unsigned long window = wait_for_window(run.pid());
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(wait_for_name(window, "tone-20s-44100 \u2014 Vesnel"));
        std::this_thread::sleep_for(1500ms);
        const std::string played = playerctl({"position"});
        ASSERT_EQ(::kill(run.pid(), signal), 0);
        ASSERT_TRUE(run.wait(10s)) << "still running after the signal";
        EXPECT_EQ(run.describe_end(), "exit code 0") << run.err();
        EXPECT_EQ(run.err(), "");
        const std::string saved = session();
        EXPECT_NE(saved.find("queue = [\"" + track.string() + "\"]"), std::string::npos) << saved;
        // Saved as it was heard at the end, which is at least what was heard before the signal.
        ASSERT_FALSE(played.empty());
        const std::string position = session_value(saved, "position");
        ASSERT_FALSE(position.empty()) << saved;
        EXPECT_GE(std::stod(position), std::stod(played) - 0.05) << saved;
        EXPECT_LT(std::stod(position), std::stod(played) + 5.0) << saved;
    }
}

// An engine that cannot finish (here its final save blocks on a FIFO that nobody reads) does
// not keep the process: it ends soon after the window closes, says why, and the session file
// keeps its last save.
TEST_F(WindowedRun, ClosingWithABusyEngineEndsSoonAndKeepsTheLastSave) {
    const std::string last_save = "queue = [\"" + (kFixtures / "tone-20s-44100.flac").string() + "\"]\nvolume = 0.5\n";
    write_session(last_save);
    ChildProcess run(argv({}));
    ASSERT_EQ(mkfifo((config_ / ("session." + std::to_string(run.pid()) + ".tmp")).c_str(), 0600), 0);
    const unsigned long window = wait_for_window(run.pid());
    ASSERT_NE(window, 0u);
    const auto closed = std::chrono::steady_clock::now();
    request_close(window);
    ASSERT_TRUE(run.wait(20s)) << "still running after the close request";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
    std::cout << "ended " << took.count() << " ms after the close request\n";
    EXPECT_EQ(run.describe_end(), "exit code 1");
    EXPECT_EQ(run.err(), "Rovu: The playback engine did not stop in time; the session keeps its last save\n");
    EXPECT_EQ(session(), last_save);
}

// The X server goes away under the running player (a logout, a crashed server): the run says
// so on standard error, saves the session on its way out and ends with status 1.
TEST_F(WindowedRun, LosingTheXServerSavesTheSessionAndSaysSo) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs the test session bus";
    // A private X server: the test kills it. -displayfd prints its number once it serves.
    ChildProcess x({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x700x24"});
    std::string display;
    for (int i = 0; i < 200 && display.empty(); ++i) {
        const std::string out = x.out();
        if (!out.empty() && out.back() == '\n') {
            display = ":" + out.substr(0, out.size() - 1);
        } else {
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_FALSE(display.empty()) << x.err();

    const fs::path track = kFixtures / "tone-20s-44100.flac";
    ChildProcess run(argv({track.string()}), vesnel::testing::environment_with({{"DISPLAY", display}}));
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
        shown = !run_process({"/usr/bin/env", "DISPLAY=" + display, "/usr/bin/xdotool", "search", "--onlyvisible",
                              "--pid", std::to_string(run.pid())}, 5s).out.empty();
        if (!shown) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(shown) << run.err();
    // A change that only the save on the way out can keep.
    ASSERT_TRUE(set_volume("0.37"));
    ::kill(x.pid(), SIGKILL);
    ASSERT_TRUE(run.wait(20s)) << "still running after its X server went";
    EXPECT_EQ(run.describe_end(), "exit code 1");
    const std::string err = run.err();
    EXPECT_EQ(err.rfind("Rovu: The X11 connection broke", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const std::string saved = session();
    EXPECT_NE(saved.find("queue = [\"" + track.string() + "\"]"), std::string::npos) << saved;
    ASSERT_FALSE(session_value(saved, "volume").empty()) << saved;
    EXPECT_NEAR(std::stod(session_value(saved, "volume")), 0.37, 1e-6) << saved;
}

// A file name that is not UTF-8 (here Latin-1) cannot go into the session file; it costs only
// its own line, the rest of the session is saved.
TEST_F(WindowedRun, ANameThatIsNotUtf8IsLeftOutAndTheRestIsSaved) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs the test session bus";
    const fs::path latin = dir_ / "lat\xE9in.wav";
    fs::copy_file(kFixtures / "tone-20s-440hz.wav", latin);
    const fs::path t440 = kFixtures / "tone-20s-44100.flac";
    ChildProcess run(argv({latin.string(), t440.string()}));
    const unsigned long window = wait_for_window(run.pid());
    ASSERT_NE(window, 0u);
    // Not plain ASCII: the title is isolated from the name after it.
    ASSERT_TRUE(wait_for_name(window, "\u2068lat\uFFFDin\u2069 \u2014 Vesnel"));
    ASSERT_TRUE(set_volume("0.25"));
    request_close(window);
    ASSERT_TRUE(run.wait(10s));
    EXPECT_EQ(run.describe_end(), "exit code 0") << run.err();
    const std::string saved = session();
    EXPECT_EQ(saved.substr(0, saved.find('\n')), "queue = [\"" + t440.string() + "\"]") << saved;
    EXPECT_EQ(session_value(saved, "volume"), "0.25") << saved;
    EXPECT_EQ(session_value(saved, "current"), "") << saved;  // the Latin-1 file was current
}

// The texts a screen reader finds in the child's window (its labels), read over AT-SPI.
std::vector<std::string> labels_of(pid_t pid) {
    const ProcessResult r = run_process({"/usr/bin/python3", VESNEL_ATSPI_READER, std::to_string(pid), "[[\"tree\"]]"}, 20s);
    std::vector<std::string> labels;
    const std::string key = "\"role\": \"label\", \"name\": \"";
    for (std::size_t at = r.out.find(key); at != std::string::npos; at = r.out.find(key, at + 1)) {
        const std::size_t from = at + key.size();
        labels.push_back(r.out.substr(from, r.out.find('"', from) - from));
    }
    return labels;
}

// A track whose first read takes 6 s (a disk waking, a network mount): the window says it is
// opening it, and it plays once the disk answers. Meanwhile the player answers: Next, Stop
// and a close request act at once, long before the read would end.
TEST_F(WindowedRun, ATrackWhoseFirstReadTakesSixSecondsPlaysAndThePlayerAnswersMeanwhile) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs the test session bus";
    constexpr auto kFirstRead = 6s;
    struct Case {
        const char* action;  // "" for none
        std::function<bool(ChildProcess&, unsigned long window)> acted;
        const char* current;  // the session's current index at the end
    };
    const Case cases[] = {
        {"", [](ChildProcess& run, unsigned long) {
             // The window's elapsed time, which moves only with what is heard.
             const std::vector<std::string> labels = labels_of(run.pid());
             return std::count(labels.begin(), labels.end(), "0:01") == 1 && playerctl({"metadata", "title"}) == "first";
         }, "0"},
        {"Next", [](ChildProcess&, unsigned long w) { return window_name(w) == "second \u2014 Vesnel"; }, "1"},
        {"Stop", [](ChildProcess&, unsigned long) { return playerctl({"status"}) == "Stopped"; }, "0"},
        {"close", [](ChildProcess& run, unsigned long) { return run.finished(); }, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.action ? c.action : "none");
        fs::remove(config_ / "session.toml");
        const fs::path music = dir_ / "music";
        fs::remove_all(music);
        fs::create_directories(music);
        for (const char* name : {"first.flac", "second.flac"}) fs::copy_file(kFixtures / "tone-20s-44100.flac", music / name);
        const fs::path mark = dir_ / "read-began";
        fs::remove(mark);
        ChildProcess run(argv({(music / "first.flac").string(), (music / "second.flac").string()}),
                         vesnel::testing::slow_io::preloaded_environment(
                             VESNEL_SLOW_IO_PRELOAD, {{"SLOW_IO_FIRST_READ", "first.flac=6000"},
                                                      {"SLOW_IO_MARK", mark.string()},
                                                      {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}}));
        ASSERT_TRUE(poll_until([&] { return fs::exists(mark); }, kStartUp, 10ms)) << run.err();
        const auto read_began = std::chrono::steady_clock::now();
        const unsigned long window = wait_for_window(run.pid());
        ASSERT_NE(window, 0u);
        // The bottom line says what the player waits for.
        std::vector<std::string> labels;
        ASSERT_TRUE(poll_until([&] {
            labels = labels_of(run.pid());
            return std::count(labels.begin(), labels.end(), "Opening first\u2026") == 1;
        }, kFirstRead, 100ms));
        if (!*c.action) {
            ASSERT_TRUE(poll_until([&] { return c.acted(run, window); }, kStartUp, 100ms));
            const auto played = std::chrono::steady_clock::now() - read_began;
            std::printf("played %.2f s after its first read began\n", std::chrono::duration<double>(played).count());
            EXPECT_GE(played, kFirstRead - 100ms);  // waited for, not skipped
            labels = labels_of(run.pid());
            EXPECT_EQ(std::count(labels.begin(), labels.end(), "Opening first\u2026"), 0);
        } else {
            const auto sent = std::chrono::steady_clock::now();
            if (c.action == std::string("Next")) playerctl({"next"});
            if (c.action == std::string("Stop")) playerctl({"stop"});
            if (c.action == std::string("close")) request_close(window);
            // It acts while the read still waits: the engine is not held up by it.
            ASSERT_TRUE(poll_until([&] { return c.acted(run, window); }, 10s, 10ms));
            const auto acted = std::chrono::steady_clock::now();
            std::printf("%s acted %.0f ms after it was sent, %.2f s after the first read began\n", c.action,
                        std::chrono::duration<double, std::milli>(acted - sent).count(),
                        std::chrono::duration<double>(acted - read_began).count());
            EXPECT_LT(acted - read_began, kFirstRead);
        }
        if (!run.finished()) request_close(window);
        ASSERT_TRUE(run.wait(20s)) << "still running after the close request";
        EXPECT_EQ(run.describe_end(), "exit code 0") << run.err();
        EXPECT_EQ(run.err(), "");
        EXPECT_EQ(session_value(session(), "current"), c.current) << session();
    }
}

// Every fsync takes 2 s (a slow USB stick) and the window is closed 3 s after the start: the
// window goes at once, the final save is waited for, and the run ends with status 0, the
// queue saved, no temporary file left, and the one a killed save of an earlier run left gone.
TEST_F(WindowedRun, ClosingWhileEveryFsyncTakesTwoSecondsSavesAndLeavesNoTemporaryFile) {
    const pid_t gone = [] {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        return child;
    }();
    const fs::path stale = config_ / ("session." + std::to_string(gone) + ".tmp");
    std::ofstream(stale) << "queue = [\"/half";
    const fs::path track = kFixtures / "tone-20s-44100.flac";
    const auto start = std::chrono::steady_clock::now();
    ChildProcess run(argv({track.string()}),
                     vesnel::testing::slow_io::preloaded_environment(
                         VESNEL_SLOW_IO_PRELOAD, {{"SLOW_IO_FSYNC", config_.string() + "=2000"}}));
    const unsigned long window = wait_for_window(run.pid());
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(wait_for_name(window, "tone-20s-44100 \u2014 Vesnel"));
    std::this_thread::sleep_until(start + 3s);
    const auto closed = std::chrono::steady_clock::now();
    request_close(window);
    ASSERT_TRUE(poll_until([&] { return window_of(run.pid()) == 0 || run.finished(); }, 10s, 10ms));
    const auto window_gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.wait(60s)) << "still running after the close request";
    const auto ended = std::chrono::steady_clock::now();
    std::printf("window gone after %.0f ms, the run ended after %.2f s\n",
                std::chrono::duration<double, std::milli>(window_gone - closed).count(),
                std::chrono::duration<double>(ended - closed).count());
    EXPECT_EQ(run.describe_end(), "exit code 0") << run.err();
    EXPECT_EQ(run.err(), "");
    const std::string saved = session();
    EXPECT_NE(saved.find("queue = [\"" + track.string() + "\"]"), std::string::npos) << saved;
    EXPECT_EQ(session_value(saved, "current"), "0") << saved;
    for (const auto& entry : fs::directory_iterator(config_)) EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

}  // namespace
