// The media controls of the real `vesnel` binary on the test services' session bus, driven by
// playerctl and dbus-send and watched with dbus-monitor: metadata, play state, timeline and the
// transport commands, Quit, a second player, and a run without a session bus.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/poll.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesnel::testing::ChildProcess;
using vesnel::testing::environment_with;
using vesnel::testing::poll_until;
using vesnel::testing::ProcessResult;
using vesnel::testing::run_process;
using vesnel::testing::TempDir;

namespace {

const fs::path kFixtures = VESNEL_FIXTURES;
const std::string kBinary = VESNEL_BINARY;
const std::string kFlood = VESNEL_MPRIS_FLOOD;
// The longest wait for a started player to show on the bus (sanitizer builds on a busy machine).
constexpr std::chrono::seconds kStartUp{40};

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

using vesnel::testing::read_file;

// Waits up to `limit` for `done`, checking every 50 ms.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    return poll_until(done, limit, 50ms);
}

// The signals of the player's object, as dbus-monitor prints them, one text per signal.
class BusMonitor {
public:
    BusMonitor()
        // Line-buffered, so that what it printed is in its file while it runs.
        : child_({"/usr/bin/stdbuf", "-oL", "/usr/bin/dbus-monitor", "--session",
                  "type='signal',path='/org/mpris/MediaPlayer2'"}) {
        if (!catch_up()) ADD_FAILURE() << "dbus-monitor never showed a signal: " << child_.err();
    }
    // Every signal sent before the call.
    std::vector<std::string> signals() {
        if (!catch_up()) ADD_FAILURE() << "dbus-monitor stopped showing signals: " << child_.err();
        std::vector<std::string> out;
        const std::string text = child_.out();
        std::size_t at = text.find("\nsignal ");
        while (at != std::string::npos) {
            const std::size_t next = text.find("\nsignal ", at + 1);
            std::string signal = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            if (signal.find(kMarkInterface) == std::string::npos) out.push_back(std::move(signal));
            at = next;
        }
        return out;
    }
    std::vector<std::string> with(const std::string& member, const std::string& word = "") {
        std::vector<std::string> out;
        for (const std::string& s : signals()) {
            if (s.find("member=" + member) != std::string::npos && s.find(word) != std::string::npos) out.push_back(s);
        }
        return out;
    }

private:
    static constexpr const char* kMarkInterface = "org.vesnel.TestMark";

    // Sends a mark of its own on the watched path until the monitor shows it. The bus passes
    // messages on in the order it takes them, so every signal the player sent before the test
    // saw what it changed comes before the mark; the first mark shown also proves the monitor's
    // match rule in place.
    bool catch_up() {
        const std::string member = "Mark" + std::to_string(++marks_);
        return eventually([&] {
            run_process({"/usr/bin/dbus-send", "--session", "--type=signal", "/org/mpris/MediaPlayer2",
                         std::string(kMarkInterface) + "." + member},
                        5s);
            return child_.out().find("member=" + member + "\n") != std::string::npos;
        }, 10s);
    }

    ChildProcess child_;
    int marks_ = 0;
};

class MprisRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr || std::getenv("PULSE_SERVER") == nullptr ||
            std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "needs the test services";
        }
        fs::create_directories(config_);
    }

    std::unique_ptr<ChildProcess> start(std::vector<std::string> extra) {
        std::vector<std::string> a{kBinary, "--config-dir", config_.string()};
        a.insert(a.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(a);
    }
    std::string playerctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/playerctl", "-p", "vesnel"});
        return trimmed(run_process(args, 10s).out);
    }
    ProcessResult send(const std::string& method, std::vector<std::string> args = {}) {
        std::vector<std::string> a{"/usr/bin/dbus-send", "--session", "--print-reply",
                                   "--dest=org.mpris.MediaPlayer2.vesnel", "/org/mpris/MediaPlayer2", method};
        a.insert(a.end(), args.begin(), args.end());
        return run_process(a, 10s);
    }
    // The Position property, in microseconds (-1 when it cannot be read).
    long long position_us() {
        const std::string out = send("org.freedesktop.DBus.Properties.Get",
                                     {"string:org.mpris.MediaPlayer2.Player", "string:Position"}).out;
        const std::size_t at = out.find("int64 ");
        return at == std::string::npos ? -1 : std::stoll(out.substr(at + 6));
    }
    double position() {
        const std::string p = playerctl({"position"});
        return p.empty() ? -1.0 : std::stod(p);
    }
    bool status_becomes(const std::string& status, std::chrono::milliseconds limit = 15s) {
        const bool ok = eventually([&] { return playerctl({"status"}) == status; }, limit);
        if (!ok) ADD_FAILURE() << "the status stayed \"" << playerctl({"status"}) << "\"";
        return ok;
    }
    bool title_becomes(const std::string& title) {
        const bool ok = eventually([&] { return playerctl({"metadata", "title"}) == title; });
        if (!ok) ADD_FAILURE() << "the title stayed \"" << playerctl({"metadata", "title"}) << "\"";
        return ok;
    }

    TempDir dir_;
    fs::path config_ = dir_ / "config";
};

TEST_F(MprisRun, MetadataFollowsTheTrackTheCoverComesInASecondUpdateAndTheEndIsStoppedAtZero) {
    BusMonitor monitor;
    auto run = start({"--seconds", "20", (kFixtures / "tone-20s-44100.flac").string(),
                      (kFixtures / "cover-front.mp3").string()});
    ASSERT_TRUE(status_becomes("Playing", kStartUp)) << run->err();
    ASSERT_TRUE(title_becomes("tone-20s-44100"));
    EXPECT_EQ(playerctl({"metadata", "mpris:trackid"}), "'/org/mpris/MediaPlayer2/Track/1'");
    EXPECT_EQ(playerctl({"metadata", "mpris:length"}), "20000000");
    EXPECT_EQ(playerctl({"metadata", "mpris:artUrl"}), "");  // no picture in the FLAC

    playerctl({"next"});
    ASSERT_TRUE(title_becomes("cover-front"));
    const std::string art = "file://" + (config_ / "now-playing.png").string();
    EXPECT_TRUE(eventually([&] { return playerctl({"metadata", "mpris:artUrl"}) == art; }))
        << playerctl({"metadata", "mpris:artUrl"});
    // The one-second track plays out: Stopped, at 0.
    ASSERT_TRUE(status_becomes("Stopped"));
    EXPECT_EQ(position_us(), 0);

    // Track 2's metadata went out without the cover, then again with it; a cover loaded before
    // the track change reached the window comes in the one update.
    const std::vector<std::string> second = monitor.with("PropertiesChanged", "Track/2");
    ASSERT_GE(second.size(), 1u) << monitor.signals().size() << " signals";
    EXPECT_NE(second.back().find(art), std::string::npos) << second.back();
    if (second.size() > 1) EXPECT_EQ(second[0].find("mpris:artUrl"), std::string::npos) << second[0];
    EXPECT_FALSE(monitor.with("Seeked", "int64 0").empty()) << "the end moved the position to 0";
    std::cout << "PropertiesChanged with Track/2: " << second.size() << "\n";
}

// A track is known by the length it plays: the media controls tell the same before it plays,
// while, after, and after a restart, which reads the tags again. (The tag reader's own count
// makes these 1.045 s and 0.984 s.)
TEST_F(MprisRun, ALengthStaysTheSameBeforeWhileAndAfterPlayAndAfterARestart) {
    const std::string mp3 = (kFixtures / "tagged.mp3").string();       // 1.000000 s
    const std::string m4a = (kFixtures / "cut-44100-3.m4a").string();  // 0.961202 s
    std::ofstream(config_ / "session.toml") << "queue = [\"" << mp3 << "\", \"" << m4a << "\"]\ncurrent = 0\n";
    auto length = [&] { return playerctl({"metadata", "mpris:length"}); };
    {
        auto run = start({"--seconds", "30"});
        ASSERT_TRUE(status_becomes("Paused", kStartUp)) << run->err();
        ASSERT_TRUE(title_becomes("Tagged Title"));
        EXPECT_EQ(length(), "1000000") << "before play";
        playerctl({"play"});
        ASSERT_TRUE(status_becomes("Playing"));
        EXPECT_EQ(length(), "1000000") << "while playing";
        ASSERT_TRUE(title_becomes("cut-44100-3"));
        EXPECT_EQ(length(), "961202") << "while playing";
        ASSERT_TRUE(status_becomes("Stopped"));
        EXPECT_EQ(length(), "961202") << "played out";
        EXPECT_EQ(send("org.mpris.MediaPlayer2.Quit").exit_code, 0);
        ASSERT_TRUE(run->wait(10s)) << "still running after Quit";
    }
    auto again = start({"--seconds", "30"});
    ASSERT_TRUE(title_becomes("cut-44100-3")) << again->err();
    EXPECT_EQ(length(), "961202") << "after a restart";
    playerctl({"previous"});
    ASSERT_TRUE(title_becomes("Tagged Title"));
    EXPECT_EQ(length(), "1000000") << "after a restart";
}

TEST_F(MprisRun, PauseSeekPlayPauseNextAndPreviousFromPlayerctl) {
    auto run = start({"--seconds", "30", (kFixtures / "tone-30s-44100.flac").string(),
                      (kFixtures / "tone-20s-44100.flac").string()});
    ASSERT_TRUE(status_becomes("Playing", kStartUp)) << run->err();
    ASSERT_TRUE(eventually([&] { return position() > 1.0; }));

    BusMonitor monitor;
    playerctl({"pause"});
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(status_becomes("Paused", 2s));
    const auto took = std::chrono::steady_clock::now() - asked;
    const double paused_at = position();
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(position(), paused_at);  // sent with the pause, not a second later
    EXPECT_GT(paused_at, 1.0);
    std::cout << "Paused seen " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after playerctl pause returned, at " << paused_at << " s\n";

    playerctl({"position", "12.5"});
    EXPECT_TRUE(eventually([&] { return std::abs(position() - 12.5) < 0.01; })) << position();
    EXPECT_EQ(playerctl({"status"}), "Paused");
    EXPECT_FALSE(monitor.with("Seeked", "int64 12500000").empty()) << monitor.signals().size() << " signals";

    playerctl({"play-pause"});
    ASSERT_TRUE(status_becomes("Playing"));
    EXPECT_TRUE(eventually([&] { return position() > 12.6; })) << position();
    playerctl({"next"});
    EXPECT_TRUE(title_becomes("tone-20s-44100"));
    playerctl({"previous"});  // early in the track: the one before
    EXPECT_TRUE(title_becomes("tone-30s-44100"));
    playerctl({"play-pause"});
    EXPECT_TRUE(status_becomes("Paused"));
    playerctl({"play-pause"});
    ASSERT_TRUE(status_becomes("Playing"));
    // A rate of 0 acts as Pause.
    EXPECT_EQ(send("org.freedesktop.DBus.Properties.Set",
                   {"string:org.mpris.MediaPlayer2.Player", "string:Rate", "variant:double:0"}).exit_code, 0);
    EXPECT_TRUE(status_becomes("Paused"));
}

// The window takes a snapshot only when something on it changes (about twice a second), but a
// client reading Position sees it move with the music, and no signal goes out meanwhile.
TEST_F(MprisRun, WhilePlayingAPositionReadMovesWithTheMusicAndNothingIsSignalled) {
    auto run = start({"--seconds", "20", (kFixtures / "tone-20s-44100.flac").string()});
    ASSERT_TRUE(status_becomes("Playing", kStartUp)) << run->err();
    ASSERT_TRUE(eventually([&] { return position() > 1.5; }));  // the output is under way
    BusMonitor monitor;
    const auto start_at = std::chrono::steady_clock::now();
    const long long first = position_us();
    std::vector<long long> reads;
    while (std::chrono::steady_clock::now() - start_at < 4s) {
        reads.push_back(position_us());
        std::this_thread::sleep_for(50ms);
    }
    const double elapsed_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_at).count();
    ASSERT_GE(reads.size(), 20u);
    std::size_t distinct = 1;
    for (std::size_t i = 1; i < reads.size(); ++i) {
        // A new snapshot may put it back a little, no more: its position was taken on the engine
        // thread some time before it arrives, and the output reports what it played in steps
        // (both longer on a loaded machine or under a sanitizer).
        EXPECT_GE(reads[i], reads[i - 1] - 150'000) << "read " << i;
        if (reads[i] != reads[i - 1]) ++distinct;
    }
    // Nearly every read is a new position, and over the whole the position kept time with the
    // clock (generous bounds: the machine may be loaded).
    EXPECT_GE(distinct, reads.size() * 3 / 4);
    const double moved = double(reads.back() - first);
    EXPECT_GT(moved, 0.7 * elapsed_us) << moved;
    EXPECT_LT(moved, 1.3 * elapsed_us) << moved;
    EXPECT_TRUE(monitor.with("PropertiesChanged").empty()) << monitor.signals().front();
    EXPECT_TRUE(monitor.with("Seeked").empty());
    std::cout << reads.size() << " reads in " << elapsed_us / 1e6 << " s, " << distinct
              << " positions, moved " << moved / 1e6 << " s\n";
}

TEST_F(MprisRun, QuitSavesTheSessionAndExitsZeroAndRaiseIsAnswered) {
    const std::string track = (kFixtures / "tone-30s-44100.flac").string();
    auto run = start({"--seconds", "30", track});
    ASSERT_TRUE(status_becomes("Playing", kStartUp)) << run->err();
    playerctl({"position", "9"});
    ASSERT_TRUE(eventually([&] { return position() > 9.0; }));
    EXPECT_EQ(send("org.mpris.MediaPlayer2.Raise").exit_code, 0);
    const ProcessResult quit = send("org.mpris.MediaPlayer2.Quit");
    EXPECT_EQ(quit.exit_code, 0) << quit.err;
    ASSERT_TRUE(run->wait(10s)) << "still running after Quit";
    EXPECT_EQ(run->exit_code(), 0) << run->err();
    const std::string session = read_file(config_ / "session.toml");
    EXPECT_NE(session.find("queue = [\"" + track + "\"]"), std::string::npos) << session;
    const std::size_t at = session.find("position = ");
    ASSERT_NE(at, std::string::npos) << session;
    EXPECT_GE(std::stod(session.substr(at + 11)), 9.0) << session;
    // The name has left the bus with the program.
    EXPECT_EQ(playerctl({"status"}), "");
}

// Clients flooding the bus with calls nobody waits for (jumps, seeks, volume sets and reads):
// afterwards the player answers, has kept playing, and a Quit saves the session and exits 0.
TEST_F(MprisRun, AfterAFloodOfCallsThePlayerAnswersAndAQuitSavesAndExitsZero) {
    const std::vector<std::string> tracks{(kFixtures / "tone-30s-44100.flac").string(),
                                          (kFixtures / "tone-20s-44100.flac").string(),
                                          (kFixtures / "tone-30s-44100.flac").string()};
    std::vector<std::string> args{"--seconds", "120"};
    args.insert(args.end(), tracks.begin(), tracks.end());
    auto run = start(args);
    ASSERT_TRUE(status_becomes("Playing", kStartUp)) << run->err();
    const ProcessResult flood = run_process({kFlood, "--clients", "4", "--rate", "5000", "--seconds", "2",
                                             "--answer-limit", "60"},
                                            120s);
    std::cout << flood.out;
    // It exits 0 once the player has answered.
    ASSERT_EQ(flood.exit_code, 0) << flood.out << flood.err;
    EXPECT_NE(flood.out.find("first_answer_ms="), std::string::npos) << flood.out;
    EXPECT_FALSE(playerctl({"status"}).empty());
    EXPECT_FALSE(playerctl({"metadata", "title"}).empty());

    fs::remove(config_ / "session.toml");
    const ProcessResult quit = send("org.mpris.MediaPlayer2.Quit");
    EXPECT_EQ(quit.exit_code, 0) << quit.err;
    ASSERT_TRUE(run->wait(60s)) << "still running after Quit";
    EXPECT_EQ(run->exit_code(), 0) << run->err();
    const std::string session = read_file(config_ / "session.toml");
    EXPECT_NE(session.find("queue = [\"" + tracks[0] + "\", \"" + tracks[1] + "\", \"" + tracks[2] + "\"]"),
              std::string::npos)
        << session;
}

TEST_F(MprisRun, ASecondPlayerTakesAnInstanceNameBesideTheFirst) {
    auto first = start({"--seconds", "10"});
    ASSERT_TRUE(eventually([&] { return !playerctl({"status"}).empty(); }, kStartUp)) << first->err();  // on the bus
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    ChildProcess second({kBinary, "--config-dir", other.string(), "--seconds", "10"});
    const std::string instance = "vesnel.instance" + std::to_string(second.pid());
    EXPECT_TRUE(eventually([&] {
        return trimmed(run_process({"/usr/bin/playerctl", "-l"}, 5s).out).find(instance) != std::string::npos;
    }, kStartUp)) << run_process({"/usr/bin/playerctl", "-l"}, 5s).out;
    // An empty queue: neither playing nor played out.
    EXPECT_EQ(trimmed(run_process({"/usr/bin/playerctl", "-p", instance, "status"}, 5s).out), "Paused");
}

TEST_F(MprisRun, WithoutASessionBusPlaybackGoesOn) {
    ChildProcess run({kBinary, "--config-dir", config_.string(), "--seconds", "4",
                      (kFixtures / "tone-20s-44100.flac").string()},
                     environment_with({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()}}));
    ASSERT_TRUE(run.wait(20s));
    EXPECT_EQ(run.exit_code(), 0) << run.err();
    const std::string session = read_file(config_ / "session.toml");
    const std::size_t at = session.find("position = ");
    ASSERT_NE(at, std::string::npos) << session;
    EXPECT_GT(std::stod(session.substr(at + 11)), 1.0) << "it did not play on: " << session;
}

}  // namespace
