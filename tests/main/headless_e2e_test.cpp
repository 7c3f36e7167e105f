// End-to-end runs of the real `vesnel --headless` binary against the test services'
// PulseAudio server.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesnel::testing::ChildProcess;
using vesnel::testing::ProcessResult;
using vesnel::testing::run_process;
using vesnel::testing::run_shell;

namespace {

const fs::path kFixtures = VESNEL_FIXTURES;
const std::string kBinary = VESNEL_BINARY;
const std::string kPulse = VESNEL_PULSE_HELPER;

std::map<std::string, std::string> parse_report(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class HeadlessRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the test services";
        dir_ = fs::temp_directory_path() /
               ("vesnel-e2e-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "config");
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::vector<std::string> argv(std::vector<std::string> extra) const {
        std::vector<std::string> a{kBinary, "--headless", "--config-dir", (dir_ / "config").string()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    static std::string pulse(const std::string& args) { return kPulse + " " + args; }

    fs::path dir_;
};

TEST_F(HeadlessRun, ShortFlacPlaysAndIsSaved) {
    const fs::path track = kFixtures / "short-44100.flac";
    const ProcessResult r = run_process(argv({track.string()}), 30s);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    EXPECT_EQ(r.err, "");
    auto report = parse_report(r.out);
    EXPECT_EQ(report["played"], "true");
    EXPECT_EQ(report["device_rate"], "48000");
    EXPECT_EQ(report["tracks_played"], "1");
    EXPECT_EQ(report["notices"], "");
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
    // Seven lines, then the empty one.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8);
    const std::string session = read_file(dir_ / "config" / "session.toml");
    EXPECT_NE(session.find("queue = [\"" + track.string() + "\"]"), std::string::npos) << session;
}

// The largest jump between neighbouring samples of one channel inside the sounding part of a
// recording: a gap or a click at a seam shows as a jump far above the sine's own slope.
struct SeamCheck {
    double max_jump = 0.0;
    std::size_t longest_silence = 0;
    std::size_t sounding_frames = 0;
};

SeamCheck analyse(const fs::path& raw_f32_stereo) {
    const std::string bytes = read_file(raw_f32_stereo);
    const std::size_t frames = bytes.size() / 8;
    std::vector<float> left(frames);
    for (std::size_t i = 0; i < frames; ++i) std::memcpy(&left[i], bytes.data() + i * 8, 4);
    std::size_t first = 0;
    while (first < frames && std::fabs(left[first]) < 1e-3f) ++first;
    std::size_t last = frames;
    while (last > first && std::fabs(left[last - 1]) < 1e-3f) --last;
    SeamCheck c;
    if (last <= first + 400) return c;
    first += 100;
    last -= 100;
    c.sounding_frames = last - first;
    std::size_t run = 0;
    for (std::size_t i = first + 1; i < last; ++i) {
        c.max_jump = std::max(c.max_jump, double(std::fabs(left[i] - left[i - 1])));
        run = std::fabs(left[i]) < 1e-4f ? run + 1 : 0;
        c.longest_silence = std::max(c.longest_silence, run);
    }
    return c;
}

struct GaplessCase {
    const char* name;
    const char* ext;
    int rate;
    // What the codec itself adds to the slope: an MP3 cut mid-wave decodes, even alone, with
    // about 0.07 of error in the last milliseconds before the cut.
    double noise_allowance;
};

void PrintTo(const GaplessCase& c, std::ostream* os) { *os << c.name << " (" << c.ext << " at " << c.rate << " Hz)"; }

class HeadlessGapless : public HeadlessRun, public ::testing::WithParamInterface<GaplessCase> {};

TEST_P(HeadlessGapless, RecordedSineIsContinuousAcrossSeams) {
    const GaplessCase& gc = GetParam();
    const fs::path rec = dir_ / "monitor.raw";
    std::vector<std::string> tracks;
    for (int i = 1; i <= 3; ++i) {
        tracks.push_back((kFixtures / ("sine-" + std::to_string(gc.rate) + "-" + std::to_string(i) + gc.ext)).string());
    }
    // The helper's recorder takes its samples in 20 ms pieces, so stopping it loses none of
    // what was heard.
    const ProcessResult recording =
        run_process({"/bin/sh", "-c", pulse("record vesnel_default '" + rec.string() + "' float32le 48000 2")}, 10s);
    ASSERT_EQ(recording.exit_code, 0) << recording.err;
    const ProcessResult r = run_process(argv(tracks), 40s);
    std::this_thread::sleep_for(300ms);
    ::kill(std::stoi(recording.out), SIGTERM);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    EXPECT_EQ(parse_report(r.out)["tracks_played"], "3");

    const SeamCheck c = analyse(rec);
    // The three cuts make 3 s of sine together.
    EXPECT_GT(c.sounding_frames, 48000u * 5u / 2u) << "recording too short";
    // A 440 Hz sine at 0.5 moves at most 2*pi*440/48000*0.5 per sample.
    const double sine_jump = 2.0 * M_PI * 440.0 / 48000.0 * 0.5;
    EXPECT_LE(c.max_jump, sine_jump * 1.05 + gc.noise_allowance);
    EXPECT_LE(c.longest_silence, 3u);
}

INSTANTIATE_TEST_SUITE_P(Formats, HeadlessGapless,
                         ::testing::Values(GaplessCase{"flac_at_sink_rate", ".flac", 48000, 0.002},
                                           GaplessCase{"mp3_resampled", ".mp3", 44100, 0.045}),
                         [](const ::testing::TestParamInfo<GaplessCase>& param) { return std::string(param.param.name); });

TEST_F(HeadlessRun, FolderWithTracksAndTextFiles) {
    const fs::path folder = dir_ / "music";
    fs::create_directories(folder);
    fs::copy_file(kFixtures / "short-44100.flac", folder / "a.flac");
    fs::copy_file(kFixtures / "short-44100.flac", folder / "b.flac");
    std::ofstream(folder / "notes.txt") << "not music\n";
    std::ofstream(dir_ / "readme.txt") << "not music either\n";
    // The text file inside the folder is passed over; the one given directly counts.
    const ProcessResult r = run_process(argv({folder.string(), (dir_ / "readme.txt").string()}), 30s);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    auto report = parse_report(r.out);
    EXPECT_EQ(report["tracks_played"], "2");
    EXPECT_EQ(report["notices"], "Skipped 1 unreadable or unsupported file(s).");
}

TEST_F(HeadlessRun, OnlyUnsupportedFilesFailAfterTheNoAudioLimit) {
    std::ofstream(dir_ / "notes.txt") << "not music\n";
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = run_process(argv({(dir_ / "notes.txt").string()}), 30s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_GE(took, 10s);
    auto report = parse_report(r.out);
    EXPECT_EQ(report["played"], "false");
    EXPECT_EQ(report["notices"], "Skipped 1 unreadable or unsupported file(s).");
    EXPECT_EQ(r.err, "Rovu: No audio reached the playback engine; see the diagnostic report\n");
}

TEST_F(HeadlessRun, TwentyFourBitSinkIsRefused) {
    ASSERT_EQ(run_shell(pulse("add-sink vesnel_s24 s24le 48000")), 0);
    ASSERT_EQ(run_shell(pulse("set-default vesnel_s24")), 0);
    const ProcessResult r = run_process(argv({(kFixtures / "short-44100.flac").string()}), 30s);
    run_shell(pulse("set-default vesnel_default"));
    run_shell(pulse("unload-sink vesnel_s24"));
    EXPECT_EQ(r.exit_code, 1);
    auto report = parse_report(r.out);
    EXPECT_EQ(report["device_rate"], "0");
    EXPECT_EQ(report["played"], "false");
    EXPECT_NE(report["notices"].find("Unsupported device sample format: i24"), std::string::npos)
        << report["notices"];
}

TEST_F(HeadlessRun, ServerRestartIsSurvived) {
    ChildProcess run(argv({"--seconds", "10", (kFixtures / "tone-20s-44100.flac").string()}));
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(run_shell(pulse("kill")), 0);
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(run_shell(pulse("start")), 0);
    const ProcessResult r = run.finish(30s);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    auto report = parse_report(r.out);
    EXPECT_EQ(report["played"], "true");
    EXPECT_NE(report["notices"].find("Audio output reconnected."), std::string::npos) << report["notices"];
    EXPECT_GT(std::stod(report["last_position_seconds"]), 3.0);
}

// The sink that our stream ("sink-input") plays on, by name; empty when there is none.
std::string sink_of_our_stream() {
    const ProcessResult r = run_process({"/bin/sh", "-c",
        "pactl list short sink-inputs | awk '{print $2}' | head -n 1 | "
        "xargs -r -I{} sh -c 'pactl list short sinks | awk -v i={} \"\\$1==i{print \\$2}\"'"}, 5s);
    std::string s = r.out;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

TEST_F(HeadlessRun, DefaultSinkSwitchMovesTheStream) {
    ASSERT_EQ(run_shell(pulse("add-sink vesnel_other float32le 44100")), 0);
    ChildProcess run(argv({"--seconds", "7", (kFixtures / "tone-20s-44100.flac").string()}));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(sink_of_our_stream(), "vesnel_default");
    ASSERT_EQ(run_shell(pulse("set-default vesnel_other")), 0);
    const auto switched = std::chrono::steady_clock::now();
    std::string now_on;
    while (std::chrono::steady_clock::now() - switched < 4s) {
        now_on = sink_of_our_stream();
        if (now_on == "vesnel_other") break;
        std::this_thread::sleep_for(100ms);
    }
    const auto moved_after = std::chrono::steady_clock::now() - switched;
    std::printf("stream on the new default sink after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(moved_after).count()));
    const ProcessResult r = run.finish(30s);
    run_shell(pulse("set-default vesnel_default"));
    run_shell(pulse("unload-sink vesnel_other"));
    EXPECT_EQ(now_on, "vesnel_other");
    EXPECT_LT(moved_after, 3500ms);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    auto report = parse_report(r.out);
    EXPECT_EQ(report["device_rate"], "44100");
    EXPECT_NE(report["notices"].find("Audio output reconnected."), std::string::npos);
}

TEST_F(HeadlessRun, ReportIntoMissingFolderFailsAfterPlaying) {
    const fs::path report = dir_ / "missing" / "report.txt";
    const ProcessResult r = run_process(
        argv({"--report", report.string(), (kFixtures / "short-44100.flac").string()}), 30s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Rovu: No such file or directory (os error 2)\n");
    EXPECT_FALSE(fs::exists(report));
}

TEST_F(HeadlessRun, ReportFileHoldsExactlyTheSevenLines) {
    const fs::path report = dir_ / "report.txt";
    const ProcessResult r = run_process(
        argv({"--report", report.string(), (kFixtures / "short-44100.flac").string()}), 30s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string text = read_file(report);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    EXPECT_NE(text.substr(text.size() - 2), "\n\n");
    EXPECT_EQ(text.rfind("played=true\n", 0), 0u) << text;
}

}  // namespace
