// End-to-end runs of the real `vesnel --headless` binary against the test services'
// PulseAudio server.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "headless_run.h"
#include "support/slow_io.h"

namespace vesnel::e2e {
namespace {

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

// The left channel of a raw float32 stereo recording, and its sounding part [first, last):
// from the first to the last sample above 1e-3.
struct Recording {
    std::vector<float> left;
    std::size_t first = 0;
    std::size_t last = 0;
};

Recording read_recording(const fs::path& raw_f32_stereo) {
    const std::string bytes = read_file(raw_f32_stereo);
    Recording r;
    r.left.resize(bytes.size() / 8);
    for (std::size_t i = 0; i < r.left.size(); ++i) std::memcpy(&r.left[i], bytes.data() + i * 8, 4);
    while (r.first < r.left.size() && std::fabs(r.left[r.first]) < 1e-3f) ++r.first;
    r.last = r.left.size();
    while (r.last > r.first && std::fabs(r.left[r.last - 1]) < 1e-3f) --r.last;
    return r;
}

// Waits until the recording holds sound and then 100 ms of silence: the recorder has caught up
// with the end of a run that ended once its last frame was heard. Then stops the recorder.
void finish_recording(const fs::path& raw_f32_stereo, pid_t recorder, int rate) {
    const bool caught_up = poll_until(
        [&] {
            const Recording rec = read_recording(raw_f32_stereo);
            return rec.last > rec.first && rec.left.size() - rec.last >= static_cast<std::size_t>(rate / 10);
        },
        10s, 20ms);
    EXPECT_TRUE(caught_up) << "the recording never fell silent after the run";
    EXPECT_TRUE(stop_process(recorder)) << "the recorder " << recorder << " did not end";
}

SeamCheck analyse(const fs::path& raw_f32_stereo) {
    const Recording rec = read_recording(raw_f32_stereo);
    const std::vector<float>& left = rec.left;
    std::size_t first = rec.first;
    std::size_t last = rec.last;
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
    finish_recording(rec, static_cast<pid_t>(std::stol(recording.out)), 48000);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    EXPECT_EQ(parse_report(r.out)["tracks_played"], "3");

    const SeamCheck c = analyse(rec);
    // The three cuts make 3 s of sine together, and the run ends only once the last one has
    // been heard to its end, however much the server still held when the decoder finished.
    EXPECT_GE(c.sounding_frames, 48000u * 3u - 480u) << "the end of the queue was cut";
    // A 440 Hz sine at 0.5 moves at most 2*pi*440/48000*0.5 per sample.
    const double sine_jump = 2.0 * M_PI * 440.0 / 48000.0 * 0.5;
    EXPECT_LE(c.max_jump, sine_jump * 1.05 + gc.noise_allowance);
    EXPECT_LE(c.longest_silence, 3u);
}

INSTANTIATE_TEST_SUITE_P(Formats, HeadlessGapless,
                         ::testing::Values(GaplessCase{"flac_at_sink_rate", ".flac", 48000, 0.002},
                                           GaplessCase{"mp3_resampled", ".mp3", 44100, 0.045}),
                         [](const ::testing::TestParamInfo<GaplessCase>& param) { return std::string(param.param.name); });

// How far a recorded 440 Hz sine strays from continuity, |x[n+1] + x[n-1] - 2 cos(w) x[n]|
// (0 for a pure sine): the largest value within 300 frames of each seam, and elsewhere inside
// the sounding part. The seams lie where the cut points fall at the recording's rate, counted
// from the sine's first frame (0, the one before the first sounding frame).
struct Continuity {
    std::vector<double> at_seams;
    double inside = 0.0;
    std::size_t sounding = 0;
};

Continuity sine_continuity(const fs::path& raw_f32_stereo, int rate, const std::vector<std::size_t>& cuts) {
    const Recording rec = read_recording(raw_f32_stereo);
    const std::vector<float>& x = rec.left;
    const std::size_t first = rec.first;
    const std::size_t last = rec.last;
    Continuity c;
    if (first == 0 || last < first + 4000) return c;
    c.sounding = last - first;
    const double twice_cos = 2.0 * std::cos(2.0 * M_PI * 440.0 / rate);
    auto deviation = [&](std::size_t i) { return std::fabs(x[i + 1] + x[i - 1] - twice_cos * x[i]); };
    std::vector<std::size_t> seams;
    for (const std::size_t cut : cuts) seams.push_back(first - 1 + static_cast<std::size_t>(std::llround(rate * double(cut) / 44100)));
    auto near_seam = [&](std::size_t i) {
        return std::any_of(seams.begin(), seams.end(), [&](std::size_t s) { return i + 300 > s && i < s + 300; });
    };
    for (const std::size_t s : seams) {
        double worst = 0.0;
        for (std::size_t i = s - 300; i < std::min(s + 300, last - 1); ++i) worst = std::max(worst, deviation(i));
        c.at_seams.push_back(worst);
    }
    for (std::size_t i = first + 1000; i + 1000 < last; ++i) {
        if (!near_seam(i)) c.inside = std::max(c.inside, deviation(i));
    }
    return c;
}

// Three cuts of a 44100 Hz sine, played on a 44100 Hz sink (no conversion) and on the 48000 Hz
// one: the converted seams are as clean as the unconverted ones, whatever the codec's own
// error at a cut.
class HeadlessSeams : public HeadlessRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(HeadlessSeams, ConvertedSeamsAreAsCleanAsUnconvertedOnes) {
    const std::string ext = GetParam();
    std::vector<std::string> tracks;
    for (int i = 1; i <= 3; ++i) tracks.push_back((kFixtures / ("sine-44100-" + std::to_string(i) + ext)).string());
    const std::vector<std::size_t> cuts = {41017, 89911};
    ASSERT_EQ(run_shell(pulse("add-sink vesnel_44 float32le 44100")), 0);
    // Whatever happens below, the next test finds the server as it was.
    struct Restore {
        std::string (*pulse)(const std::string&);
        ~Restore() {
            run_shell(pulse("set-default vesnel_default"));
            run_shell(pulse("unload-sink vesnel_44"));
        }
    } restore{&HeadlessRun::pulse};
    std::map<int, Continuity> measured;
    for (const auto& [rate, sink] : {std::pair{44100, "vesnel_44"}, std::pair{48000, "vesnel_default"}}) {
        ASSERT_EQ(run_shell(pulse(std::string("set-default ") + sink)), 0);
        const fs::path rec = dir_ / ("monitor-" + std::to_string(rate) + ".raw");
        const ProcessResult started = run_process(
            {"/bin/sh", "-c", pulse(std::string("record ") + sink + " '" + rec.string() + "' float32le " +
                                    std::to_string(rate) + " 2")},
            10s);
        ASSERT_EQ(started.exit_code, 0) << started.err;
        const pid_t recorder = static_cast<pid_t>(std::stol(started.out));
        const ProcessResult r = run_process(argv(tracks), 40s);
        finish_recording(rec, recorder, rate);
        ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
        EXPECT_EQ(parse_report(r.out)["tracks_played"], "3");
        measured[rate] = sine_continuity(rec, rate, cuts);
    }

    for (const auto& [rate, c] : measured) {
        ASSERT_EQ(c.at_seams.size(), 2u) << rate << " Hz: no sine in the recording";
        EXPECT_GT(c.sounding, static_cast<std::size_t>(rate) * 5 / 2) << rate << " Hz: recording too short";
        std::printf("sine-44100%s on a %d Hz sink: deviation %.5f and %.5f at the seams, %.5f elsewhere\n",
                    ext.c_str(), rate, c.at_seams[0], c.at_seams[1], c.inside);
    }
    const double unconverted = std::max(measured[44100].at_seams[0], measured[44100].at_seams[1]);
    const double converted = std::max(measured[48000].at_seams[0], measured[48000].at_seams[1]);
    EXPECT_LE(converted, 1.25 * unconverted + 0.003);
}

INSTANTIATE_TEST_SUITE_P(Formats, HeadlessSeams, ::testing::Values(".flac", ".mp3", ".m4a", ".ogg"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param + 1);
                         });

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
    ASSERT_TRUE(poll_until([] { return sink_of_our_stream() == "vesnel_default"; }, 15s, 100ms)) << run.err();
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


TEST_F(HeadlessRun, DefaultSinkSwitchMovesTheStream) {
    ASSERT_EQ(run_shell(pulse("add-sink vesnel_other float32le 44100")), 0);
    ChildProcess run(argv({"--seconds", "7", (kFixtures / "tone-20s-44100.flac").string()}));
    EXPECT_TRUE(poll_until([] { return sink_of_our_stream() == "vesnel_default"; }, 15s, 100ms)) << run.err();
    ASSERT_EQ(run_shell(pulse("set-default vesnel_other")), 0);
    const auto switched = std::chrono::steady_clock::now();
    std::string now_on;
    poll_until([&] { return (now_on = sink_of_our_stream()) == "vesnel_other"; }, 4s, 100ms);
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

// ---- Notices and the end of a run ------------------------------------------------------------------

TEST_F(HeadlessRun, EverySkipIsANoticeInOrder) {
    const fs::path good = kFixtures / "short-44100.flac";
    fs::create_directories(dir_ / "mixed");
    fs::create_directories(dir_ / "sixteen");
    ::mkfifo((dir_ / "mixed" / "fifo.mp3").c_str(), 0600);
    fs::create_symlink("/dev/zero", dir_ / "mixed" / "devzero.wav");
    std::mt19937 random(6);
    std::string noise(4096, '\0');
    for (char& b : noise) b = static_cast<char>(random() & 0xFF);
    write_file(dir_ / "mixed" / "rand.txt", noise);
    write_file(dir_ / "mixed" / "zero.flac", std::string(4096, '\0'));
    std::vector<std::string> mixed;
    for (const char* name : {"fifo.mp3", "devzero.wav", "nonexistent.mp3", "rand.txt", "zero.flac"}) {
        mixed.push_back((dir_ / "mixed" / name).string());
    }
    mixed.push_back(good.string());
    std::vector<std::string> sixteen;
    std::string sixteen_notices;
    for (int i = 1; i <= 16; ++i) {
        const std::string stem = (i < 10 ? "zero0" : "zero") + std::to_string(i);
        write_file(dir_ / "sixteen" / (stem + ".flac"), std::string(4096, '\0'));
        sixteen.push_back((dir_ / "sixteen" / (stem + ".flac")).string());
        sixteen_notices += (i > 1 ? " | " : "") + ("Skipped " + stem + ": Unknown sample rate");
    }
    sixteen.push_back(good.string());

    struct List {
        std::vector<std::string> paths;
        std::string notices;
    };
    const List lists[] = {
        {mixed, "Skipped zero: Unknown sample rate | Skipped 4 unreadable or unsupported file(s)."},
        {sixteen, sixteen_notices},
    };
    for (const List& list : lists) {
        const ProcessResult r = run_process(argv(list.paths), 30s);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto report = parse_report(r.out);
        std::printf("notices=%s\n", report["notices"].c_str());
        EXPECT_EQ(report["notices"], list.notices);
        EXPECT_EQ(report["tracks_played"], "1");
    }
}

// An MP3 whose ID3v2 tag holds 50,000 TXXX frames (1.2 MB), over which FFmpeg would take half a
// minute: the engine opens it at once and it plays; the run ends when the queue has played,
// long before its --seconds limit. (200,000 frames would keep the scan's tag reader busy for
// longer than the run waits for audio under a sanitizer; the engine's tests take those.)
TEST_F(HeadlessRun, HugeTagPlaysWithoutStallingTheRun) {
    const auto start = std::chrono::steady_clock::now();
    // Under AddressSanitizer the tag reader's 50,000 frames cost minutes of whole-stack unwinding
    // (the program asks for it to match its leak suppressions); a headless run needs none.
    ChildProcess child(
        argv({"--seconds", "20", (kFixtures / "txxx-50000.mp3").string(), (kFixtures / "short-44100.flac").string()}),
        vesnel::testing::environment_with({{"ASAN_OPTIONS", "fast_unwind_on_malloc=1"}}));
    const ProcessResult r = child.finish(60s);
    std::printf("the run took %.2f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    auto report = parse_report(r.out);
    EXPECT_EQ(report["played"], "true");
    EXPECT_EQ(report["tracks_played"], "2");
    EXPECT_EQ(report["notices"], "");
    EXPECT_LT(std::stod(report["wall_seconds"]), 20.0);  // ended by the queue, not the limit
}

TEST_F(HeadlessRun, ServerThatStaysDownEndsTheRunTenSecondsLater) {
    ChildProcess run(argv({(kFixtures / "tone-20s-44100.flac").string()}));
    // Kill only once audio is playing (a slow start, under a sanitizer, takes seconds).
    poll_until([] { return sink_of_our_stream() == "vesnel_default"; }, 15s, 100ms);
    std::this_thread::sleep_for(4s);  // well into the 20 s track, also on a loaded machine
    ASSERT_EQ(run_shell(pulse("kill")), 0);
    const auto killed = std::chrono::steady_clock::now();
    const bool ended = run.wait(25s);
    const auto took = std::chrono::steady_clock::now() - killed;
    ASSERT_EQ(run_shell(pulse("start")), 0);
    ASSERT_TRUE(ended) << "still running 25 s after the server went";
    EXPECT_GE(took, 9s);
    std::printf("ended %.1f s after the server went\n", std::chrono::duration<double>(took).count());
    const ProcessResult r = run.finish(1s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto report = parse_report(r.out);
    EXPECT_EQ(report["played"], "true");
    EXPECT_EQ(report["device_rate"], "0");
    EXPECT_EQ(report["notices"], "No audio output device. Connect speakers or headphones.");
}

TEST_F(HeadlessRun, RelativePathsAreQueuedAbsolute) {
    fs::create_directories(dir_ / "music");
    fs::copy_file(kFixtures / "short-44100.flac", dir_ / "music" / "tone.flac");
    std::string command = "cd '" + (dir_ / "music").string() + "' && exec '" + kBinary +
                          "' --headless --config-dir '" + (dir_ / "config").string() + "' ./tone.flac";
    const ProcessResult r = run_process({"/bin/sh", "-c", command}, 30s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string session = read_file(dir_ / "config" / "session.toml");
    EXPECT_EQ(session.rfind("queue = [\"" + (dir_ / "music" / "tone.flac").string() + "\"]\n", 0), 0u) << session;
}

// Waits (up to 15 s: a slow start under a sanitizer) until our stream plays on the default sink.
bool wait_for_our_stream() {
    const auto started = std::chrono::steady_clock::now();
    while (sink_of_our_stream() != "vesnel_default") {
        if (std::chrono::steady_clock::now() - started > 15s) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A logout (SIGTERM), Control+C (SIGINT) and a closed terminal (SIGHUP) stop the run as its
// --seconds limit does: the report, the session saved with the heard position, status 0.
TEST_F(HeadlessRun, AQuitSignalStopsTheRunWithItsReportAndSavesTheHeardPosition) {
    const fs::path track = kFixtures / "tone-20s-44100.flac";
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(dir_ / "config" / "session.toml");
        ChildProcess run(argv({track.string()}));
        ASSERT_TRUE(wait_for_our_stream());
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(::kill(run.pid(), signal), 0);
        ASSERT_TRUE(run.wait(10s)) << "still running after the signal";
        EXPECT_EQ(run.describe_end(), "exit code 0") << run.err();
        EXPECT_EQ(run.err(), "");
        auto report = parse_report(run.out());
        EXPECT_EQ(report["played"], "true") << run.out();
        // Some of the second was heard; how much depends on how soon the server started
        // reading under the machine's load.
        const double reported = std::stod(report["last_position_seconds"]);
        EXPECT_GT(reported, 0.0);
        const std::string session = read_file(dir_ / "config" / "session.toml");
        EXPECT_NE(session.find("queue = [\"" + track.string() + "\"]"), std::string::npos) << session;
        const std::size_t at = session.find("\nposition = ");
        ASSERT_NE(at, std::string::npos) << session;
        // The final save syncs the position once more after the last snapshot.
        const double saved = std::stod(session.substr(at + 12));
        EXPECT_GE(saved, reported);
        EXPECT_LT(saved, reported + 1.0);
    }
}

// An engine that cannot stop (its save blocks on a FIFO nobody reads) does not keep the run:
// the report comes, the failure is named, the session keeps its last save.
TEST_F(HeadlessRun, AnEngineThatCannotStopEndsTheRunSoonAfterTheReport) {
    const fs::path session = dir_ / "config" / "session.toml";
    write_file(session, "volume = 0.5\n");
    ChildProcess run(argv({"--seconds", "1", (kFixtures / "tone-20s-44100.flac").string()}));
    ASSERT_EQ(::mkfifo((dir_ / "config" / ("session." + std::to_string(run.pid()) + ".tmp")).c_str(), 0600), 0);
    ASSERT_TRUE(run.wait(20s)) << "still running with its engine stuck";
    EXPECT_EQ(run.describe_end(), "exit code 1");
    EXPECT_EQ(run.err(), "Rovu: The playback engine did not stop in time; the session keeps its last save\n");
    const std::string out = run.out();
    EXPECT_EQ(out.rfind("played=", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 8) << out;
    EXPECT_EQ(read_file(session), "volume = 0.5\n");
}

// A track whose first read takes 6 s (a disk waking, a network mount) is waited for, not
// skipped: it plays whole, and the notices say what the run waited for.
TEST_F(HeadlessRun, ATrackWhoseFirstReadTakesSixSecondsIsWaitedForAndPlays) {
    const fs::path first = dir_ / "first.flac";
    fs::copy_file(kFixtures / "short-44100.flac", first);
    ChildProcess run(argv({first.string()}), vesnel::testing::slow_io::preloaded_environment(
                                                 VESNEL_SLOW_IO_PRELOAD, {{"SLOW_IO_FIRST_READ", "first.flac=6000"}}));
    ASSERT_TRUE(run.wait(60s));
    EXPECT_EQ(run.describe_end(), "exit code 0") << run.err();
    auto report = parse_report(run.out());
    EXPECT_EQ(report["played"], "true");
    EXPECT_EQ(report["tracks_played"], "1");
    EXPECT_EQ(session_notices(report["notices"]), std::vector<std::string>{"Opening first\u2026"}) << run.out();
    EXPECT_GE(std::stod(report["wall_seconds"]), 6.0) << run.out();
    EXPECT_NE(read_file(dir_ / "config" / "session.toml").find("current = 0"), std::string::npos);
}

// The first signal starts the stop (held up here by an engine whose save blocks); a second one
// ends the process at once, by that signal.
TEST_F(HeadlessRun, ASecondSignalWhileStoppingEndsAtOnce) {
    ChildProcess run(argv({(kFixtures / "tone-20s-44100.flac").string()}));
    ASSERT_EQ(::mkfifo((dir_ / "config" / ("session." + std::to_string(run.pid()) + ".tmp")).c_str(), 0600), 0);
    ASSERT_TRUE(wait_for_our_stream());
    ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(run.finished()) << "the first signal ended it at once: " << run.describe_end();
    ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
    ASSERT_TRUE(run.wait(10s));
    EXPECT_EQ(run.describe_end(), "killed by signal " + std::to_string(SIGINT));
}

}  // namespace
}  // namespace vesnel::e2e
