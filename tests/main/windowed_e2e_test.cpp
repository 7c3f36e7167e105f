// End-to-end windowed runs of the real `vesnel` binary on the test services' X server,
// PulseAudio server and session bus: the snapshot and its formats, the quit timer, the window's
// title and saved look, and a close request from the window system.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesnel::testing::ChildProcess;
using vesnel::testing::ProcessResult;
using vesnel::testing::run_process;
using vesnel::testing::TempDir;

namespace {

const fs::path kFixtures = VESNEL_FIXTURES;
const std::string kBinary = VESNEL_BINARY;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

QImage image_at(const fs::path& p) { return QImage(QString::fromStdString(p.string())); }

// The window system's view of the child's window: its id (0 until it is mapped).
unsigned long window_of(pid_t pid) {
    const ProcessResult r = run_process({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, 5s);
    return r.out.empty() ? 0 : std::stoul(r.out);
}

unsigned long wait_for_window(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        if (unsigned long w = window_of(pid)) return w;
        std::this_thread::sleep_for(50ms);
    }
    return 0;
}

std::string window_name(unsigned long window) {
    std::string name = run_process({"/usr/bin/xdotool", "getwindowname", std::to_string(window)}, 5s).out;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Waits up to 5 s for the window's title to become `name`.
bool wait_for_name(unsigned long window, const std::string& name) {
    for (int i = 0; i < 100; ++i) {
        if (window_name(window) == name) return true;
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the title stayed \"" << window_name(window) << "\"";
    return false;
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

    TempDir dir_;
    fs::path config_ = dir_ / "config";
};

TEST_F(WindowedRun, SnapshotAboutTwoSecondsAfterStartThenASavedSessionAndExitZero) {
    const fs::path track = kFixtures / "tone-20s-44100.flac";
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = run_process(argv({"--snapshot", (dir_ / "out.png").string(), track.string()}), 20s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_GE(took, 2s);
    const QImage shot = image_at(dir_ / "out.png");
    EXPECT_EQ(shot.size(), QSize(460, 660));
    // No saved theme and the test server's light palette: the light window background.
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
    for (const char* name : {"out.jpg", "out.txt", "out.bmp", "out.PNG"}) {
        const fs::path folder = dir_ / (std::string(name) + ".d");
        fs::create_directories(folder / "config");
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
        {"compact = true\n", QSize(360, 84), "#f6f8f6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        write_session(c.session);
        const ProcessResult r = run_process(argv({"--snapshot", (dir_ / "shot.png").string()}), 20s);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const QImage shot = image_at(dir_ / "shot.png");
        EXPECT_EQ(shot.size(), c.size);
        EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(QString::fromLatin1(c.background)));
    }
    // The engine keeps the saved size until the window reports one of its own.
    write_session("width = 2000.0\nheight = 300.0\n");
    ASSERT_EQ(run_process(argv({"--seconds", "0.5"}), 20s).exit_code, 0);
    EXPECT_NE(session().find("width = 2000.0\nheight = 300.0\n"), std::string::npos) << session();
}

// The window in both themes, empty and with a three-track queue, kept in the build's shots folder
// for a look by eye.
TEST_F(WindowedRun, SnapshotsOfTheEmptyAndTheThreeTrackWindowInBothThemes) {
    const fs::path shots = VESNEL_SHOTS;
    fs::create_directories(shots);
    std::string three = "queue = [";
    for (const char* track : {"tagged.mp3", "tagged.flac", "tagged.ogg"}) {
        three += std::string(three.back() == '[' ? "" : ", ") + "\"" + (kFixtures / track).string() + "\"";
    }
    three += "]\n";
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
            // The corner lies in the window's padding, whatever the views draw.
            EXPECT_EQ(image.pixelColor(2, 2), QColor(QString::fromLatin1(dark ? "#121716" : "#f6f8f6")));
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

}  // namespace
