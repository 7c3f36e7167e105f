// Against the real PulseAudio server of the test services (skipped without them).

#include "audio/output_pulse.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/sample_convert.h"
#include "support/child_process.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "support/threads.h"

namespace vesnel::audio {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vesnel::testing::poll_until;

// Runs `tests/services/pulse ARGS`; its standard output, or nothing on failure.
std::optional<std::string> pulse(const std::string& args) {
    const std::string cmd = std::string(VESNEL_SOURCE_DIR) + "/tests/services/pulse " + args;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) != 0) return std::nullopt;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Threads of this process. The first thread ever started also starts a sanitizer's own
// background thread, so one is started and joined before the first count.
std::size_t thread_count() {
    static const bool warmed = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmed;
    auto count = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
        return n;
    };
    // A thread that was just joined can still be listed for a moment: wait for a steady count.
    std::size_t n = count();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::size_t again = count();
        if (again == n) break;
        n = again;
    }
    return n;
}

// What the engine does after it changed the shared state or pushed frames: wake the stream,
// which otherwise looks only at its next device request.
void nudge(OutputHandle& out, SharedOutputState& shared, bool changed) {
    if (shared.wants_frames.load() && ring_holds_frames(out)) {
        shared.wants_frames.store(false);
        changed = true;
    }
    if (changed) out.stream->wake();
}

// default_output_name() until it gives `name`, for up to 2 s: the backend hears of a change
// of the default sink from the server's announcement, a moment after pactl returns.
std::optional<std::string> name_once_settled(OutputBackend& backend, const std::string& name) {
    std::optional<std::string> got;
    poll_until([&] { return (got = backend.default_output_name()) == name; }, 2s);
    return got;
}

class PulseServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER") || !std::getenv("VESNEL_SERVICES")) {
            GTEST_SKIP() << "needs the test services (PULSE_SERVER, VESNEL_SERVICES)";
        }
        ASSERT_TRUE(pulse("wait-ready"));
    }
    void TearDown() override {
        if (IsSkipped()) return;
        for (const std::string& s : added_) pulse("unload-sink " + s);
        pulse("set-default vesnel_default");
    }
    // A null sink that the test removes again; it becomes the default.
    void add_default_sink(const std::string& name, const std::string& format, std::uint32_t rate) {
        ASSERT_TRUE(pulse("add-sink " + name + " " + format + " " + std::to_string(rate)));
        added_.push_back(name);
        ASSERT_TRUE(pulse("set-default " + name));
    }

    std::unique_ptr<OutputBackend> backend = make_pulse_backend();
    std::shared_ptr<SharedOutputState> shared = std::make_shared<SharedOutputState>();
    std::vector<std::string> added_;
};

// ---- a pushed sine comes back intact ----

struct SinkCase {
    const char* format;  // as pulse names it
    std::uint32_t rate;
    OutputFormat expected;
};

void PrintTo(const SinkCase& k, std::ostream* os) { *os << k.format << " at " << k.rate << " Hz"; }

class SineRecorded : public PulseServer, public ::testing::WithParamInterface<SinkCase> {};

// The right channel never comes near silence, so a silent frame in the recording can only be
// a gap, never a sine frame.
StereoFrame sine_frame(std::size_t n, std::uint32_t rate) {
    const double t = static_cast<double>(n) / rate;
    return {static_cast<float>(0.5 * std::sin(2 * M_PI * 441.7 * t)),
            static_cast<float>(0.5 + 0.4 * std::sin(2 * M_PI * 659.3 * t))};
}

template <class T>
std::vector<float> decode_raw(const std::string& bytes) {
    std::vector<float> out(bytes.size() / sizeof(T));
    for (std::size_t i = 0; i < out.size(); ++i) {
        T s;
        std::memcpy(&s, bytes.data() + i * sizeof(T), sizeof(T));
        out[i] = sample_to_float(s);
    }
    return out;
}

// How many frames an interleaved stereo recording holds from its first sounding frame on.
std::size_t frames_from_first_sound(const std::vector<float>& rec) {
    const std::size_t frames = rec.size() / 2;
    std::size_t f = 0;
    while (f < frames && rec[2 * f] == 0.0f && rec[2 * f + 1] == 0.0f) ++f;
    return frames - f;
}

struct Played {
    std::vector<float> recorded;          // interleaved, as floats
    std::uint64_t server_underflows = 0;  // while the sine played
};

// Opens the default sink, records its monitor and plays one second of sine (segment 1),
// longer than the ring, pushed as room appears, then silence (segment 2) so that the ring
// never runs dry while the sine plays.
void play_and_record(const SinkCase& k, const std::string& sink, const std::vector<StereoFrame>& sine,
                     OutputBackend& backend, Played& played) {
    auto shared = std::make_shared<SharedOutputState>();
    Result<OutputHandle> opened = backend.open_default_output(shared);
    ASSERT_TRUE(opened.ok()) << opened.error();
    OutputHandle out = std::move(opened.value());
    EXPECT_EQ(out.format, k.expected);
    EXPECT_EQ(out.device_name, sink);
    EXPECT_EQ(out.channels, 2u);
    EXPECT_EQ(out.sample_rate, k.rate);

    const std::string file = std::string(std::getenv("VESNEL_SERVICES")) + "/" + sink + ".raw";
    const auto recorder = pulse("record " + sink + " " + file + " " + k.format + " " +
                                std::to_string(k.rate) + " 2");
    ASSERT_TRUE(recorder);

    const std::size_t total = sine.size();
    const std::vector<StereoFrame> zeros(4096);
    std::size_t pushed = 0, tail = 0;
    const auto feed = [&] {
        std::size_t room = free_slots(out);
        const std::size_t n = std::min(room, total - pushed);
        push_frames(out, 0, 1, pushed + 1, sine.data() + pushed, n);
        pushed += n;
        room -= n;
        if (pushed == total && room > 0) {
            const std::size_t z = std::min(room, zeros.size());
            push_frames(out, 0, 2, tail + 1, zeros.data(), z);
            tail += z;
        }
        nudge(out, *shared, false);
    };
    feed();
    shared->set_gain(1.0f);
    const std::uint64_t underflows_before = output_server_underflows(out).value_or(0);
    shared->paused = false;
    nudge(out, *shared, true);
    const auto deadline = Clock::now() + 10s;
    for (;;) {
        const PlayCursor c = shared->read_cursor();
        if (c.segment == 2 && c.frame >= k.rate / 10) break;
        ASSERT_LT(Clock::now(), deadline) << "the stream stalled at segment " << c.segment << " frame " << c.frame;
        feed();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(shared->underruns.load(), 0u) << "the ring ran dry while the sine played";
    const auto recorded = [&] {
        const std::string bytes = testing::read_file(file);
        return visit_format(k.expected, [&]<class T>(std::type_identity<T>) { return decode_raw<T>(bytes); });
    };
    // The device buffer and the recorder's latency: it has caught up once it holds the whole
    // sine and 50 ms of the silence behind it.
    EXPECT_TRUE(poll_until([&] { return frames_from_first_sound(recorded()) >= total + k.rate / 20; }, 10s, 20ms))
        << "the recording never reached the end of the sine";
    played.server_underflows = output_server_underflows(out).value_or(0) - underflows_before;
    EXPECT_TRUE(testing::stop_process(static_cast<pid_t>(std::stol(*recorder))));
    out = OutputHandle{};
    played.recorded = recorded();
    std::filesystem::remove(file);
}

// Every sine frame must come back, in order, none dropped or repeated, between leading and
// trailing silence; the error text, or nothing.
std::optional<std::string> compare(const SinkCase& k, const std::vector<StereoFrame>& sine,
                                   const std::vector<float>& rec, std::string& summary) {
    float step = 1e-7f;  // one quantisation step of the format
    if (k.expected == OutputFormat::U8) step = 1.0f / 128;
    if (k.expected == OutputFormat::I16) step = 1.0f / 32768;
    const auto as_device = [&](float v) {
        return visit_format(k.expected, [&]<class T>(std::type_identity<T>) { return sample_to_float(push_sample<T>(v)); });
    };
    const std::size_t frames = rec.size() / 2;
    const auto silent = [&](std::size_t f) { return rec[2 * f] == 0.0f && rec[2 * f + 1] == 0.0f; };
    std::size_t f = 0;
    while (f < frames && silent(f)) ++f;
    const std::size_t start = f;
    float max_error = 0;
    for (std::size_t n = 0; n < sine.size(); ++n, ++f) {
        if (f >= frames) return "the recording ends at sine frame " + std::to_string(n);
        const float el = std::fabs(rec[2 * f] - as_device(sine[n].left));
        const float er = std::fabs(rec[2 * f + 1] - as_device(sine[n].right));
        if (el > step || er > step) {
            return "sine frame " + std::to_string(n) + " of " + std::to_string(sine.size()) + " recorded as " +
                   std::to_string(rec[2 * f]) + " " + std::to_string(rec[2 * f + 1]) + ", want " +
                   std::to_string(as_device(sine[n].left)) + " " + std::to_string(as_device(sine[n].right));
        }
        max_error = std::max({max_error, el, er});
    }
    for (; f < frames; ++f) {
        if (!silent(f)) return "sound after the sine, recorded frame " + std::to_string(f);
    }
    char text[200];
    std::snprintf(text, sizeof text, "%zu frames recorded, the sine from frame %zu: all %zu frames in order, "
                  "largest difference %g (step %g)", frames, start, sine.size(), max_error, step);
    summary = text;
    return std::nullopt;
}

TEST_P(SineRecorded, EveryFrameComesBackInOrder) {
    const SinkCase k = GetParam();
    const std::string sink = std::string("t_sine_") + k.format + "_" + std::to_string(k.rate);
    add_default_sink(sink, k.format, k.rate);
    std::vector<StereoFrame> sine(k.rate);
    for (std::size_t n = 0; n < sine.size(); ++n) sine[n] = sine_frame(n, k.rate);

    // When the server itself reports that it ran out of our data (our loop thread was not
    // scheduled in time on a loaded machine), it plays silence and skips ahead; such a run
    // says nothing about this code and is repeated. A mismatch without one fails at once.
    constexpr int kAttempts = 4;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        Played played;
        play_and_record(k, sink, sine, *backend, played);
        if (HasFatalFailure()) return;
        std::string summary;
        const std::optional<std::string> failure = compare(k, sine, played.recorded, summary);
        if (!failure) {
            std::printf("[ sine     ] %s %u Hz: %s; attempt %d\n", k.format, k.rate, summary.c_str(), attempt);
            return;
        }
        if (played.server_underflows == 0 || attempt == kAttempts) {
            FAIL() << *failure << " (" << played.server_underflows << " server underflows, attempt " << attempt << ")";
        }
        std::printf("[ sine     ] %s %u Hz: attempt %d: the server ran dry %llu times (%s); again\n", k.format, k.rate,
                    attempt, static_cast<unsigned long long>(played.server_underflows), failure->c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, SineRecorded,
    ::testing::Values(SinkCase{"float32le", 44100, OutputFormat::F32}, SinkCase{"float32le", 48000, OutputFormat::F32},
                      SinkCase{"s16le", 44100, OutputFormat::I16}, SinkCase{"s16le", 48000, OutputFormat::I16},
                      SinkCase{"s32le", 44100, OutputFormat::I32}, SinkCase{"s32le", 48000, OutputFormat::I32},
                      SinkCase{"u8", 44100, OutputFormat::U8}, SinkCase{"u8", 48000, OutputFormat::U8}),
    [](const ::testing::TestParamInfo<SinkCase>& param) {
        return std::string(param.param.format) + "_" + std::to_string(param.param.rate);
    });

// ---- refusals leave nothing behind ----

TEST_F(PulseServer, UnsupportedSinkFormatsAreRefusedWithoutAThreadLeft) {
    const std::pair<const char*, const char*> cases[] = {
        {"s24le", "Unsupported device sample format: i24"},
        {"s24be", "Unsupported device sample format: i24"},
        {"s24-32le", "Unsupported device sample format: i24"},
        {"alaw", "Unsupported device sample format: alaw"},
        {"ulaw", "Unsupported device sample format: ulaw"},
    };
    for (const auto& [format, text] : cases) {
        add_default_sink(std::string("t_refused_") + format, format, 48000);
        const std::size_t before = thread_count();
        Result<OutputHandle> opened = backend->open_default_output(shared);
        ASSERT_FALSE(opened.ok()) << format;
        EXPECT_EQ(opened.error(), text);
        EXPECT_EQ(thread_count(), before) << format;
    }
    EXPECT_EQ(shared.use_count(), 1);
}

TEST_F(PulseServer, DroppingTheHandleEndsTheStreamThread) {
    // The backend's own watch of the default sink lives as long as the backend.
    ASSERT_EQ(name_once_settled(*backend, "vesnel_default"), "vesnel_default");
    const std::size_t before = thread_count();
    Result<OutputHandle> opened = backend->open_default_output(shared);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->device_name, "vesnel_default");
    EXPECT_EQ(opened->format, OutputFormat::F32);
    EXPECT_EQ(free_slots(*opened), 24000u);
    EXPECT_GT(thread_count(), before);
    EXPECT_EQ(testing::thread_names().count("rovu-output"), 1u);
    EXPECT_EQ(testing::thread_names().count("rovu-pa-watch"), 1u);
    opened.value() = OutputHandle{};
    EXPECT_EQ(thread_count(), before);
    EXPECT_EQ(testing::thread_names().count("rovu-output"), 0u);
    EXPECT_EQ(shared.use_count(), 1);
}

// ---- the default device's name ----

TEST_F(PulseServer, DefaultNameFollowsSetDefaultSink) {
    // A new backend answers once its watch has heard from the server (it waits 150 ms at most).
    EXPECT_EQ(name_once_settled(*backend, "vesnel_default"), "vesnel_default");
    add_default_sink("t_other", "s16le", 44100);
    EXPECT_EQ(name_once_settled(*backend, "t_other"), "t_other");

    constexpr int kCalls = 200;
    const auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(backend->default_output_name(), "t_other");
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kCalls;
    std::printf("[ name     ] default_output_name: %.1f us per call on a connected server\n", us);

    ASSERT_TRUE(pulse("set-default vesnel_default"));
    EXPECT_EQ(name_once_settled(*backend, "vesnel_default"), "vesnel_default");
}

// Kills the server under a playing stream, then starts it again.
TEST_F(PulseServer, KilledServerRaisesDeviceChangedAndNameRecovers) {
    EXPECT_EQ(name_once_settled(*backend, "vesnel_default"), "vesnel_default");
    Result<OutputHandle> opened = backend->open_default_output(shared);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const std::vector<StereoFrame> tone(4800, StereoFrame{0.1f, 0.1f});
    push_frames(*opened, 0, 1, 1, tone.data(), tone.size());
    shared->set_gain(1.0f);
    shared->paused = false;
    nudge(*opened, *shared, true);
    ASSERT_TRUE(poll_until([&] { return shared->read_cursor().frame > 0; }, 5s, 1ms)) << "the stream does not play";

    std::ifstream pid_file(std::string(std::getenv("VESNEL_SERVICES")) + "/pulse/pid");
    pid_t server = 0;
    pid_file >> server;
    ASSERT_GT(server, 0);
    ASSERT_FALSE(shared->device_changed.load());
    const auto killed = Clock::now();
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    while (!shared->device_changed.load() && Clock::now() - killed < 5s) std::this_thread::yield();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - killed).count();
    std::printf("[ killed   ] device_changed raised %.2f ms after SIGKILL of the server\n", ms);
    EXPECT_TRUE(shared->device_changed.load());
    EXPECT_LT(ms, 2000.0);
    opened.value() = OutputHandle{};
    ASSERT_TRUE(pulse("kill"));

    const auto t0 = Clock::now();
    EXPECT_EQ(backend->default_output_name(), std::nullopt);
    const double gone_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("[ killed   ] default_output_name without a server: %.2f ms\n", gone_ms);
    Result<OutputHandle> none = backend->open_default_output(shared);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "No audio output device. Connect speakers or headphones.");

    ASSERT_TRUE(pulse("start"));
    EXPECT_EQ(name_once_settled(*backend, "vesnel_default"), "vesnel_default");
    Result<OutputHandle> again = backend->open_default_output(shared);
    EXPECT_TRUE(again.ok()) << again.error();
}

// ---- a long buffer that still answers at once: pause, flush, gain, a hung server ----

// Frames that name themselves on the float sink: segment 1 climbs from 0.1, segment 2 falls
// from -0.1, each by 0.8 over kSpan frames, so a recorded frame tells which frame it was.
constexpr std::size_t kSpan = 4 * 48000;
StereoFrame numbered(std::uint64_t segment, std::size_t n) {
    const float v = 0.1f + 0.8f * static_cast<float>(n) / kSpan;
    return segment == 1 ? StereoFrame{v, 0.5f} : StereoFrame{-v, -0.5f};
}
// The segment (1 or 2) and frame number a recorded left sample names; nothing for silence.
std::optional<std::pair<int, std::size_t>> name_of(float left) {
    if (std::fabs(left) < 0.05f) return std::nullopt;
    const double n = (std::fabs(left) - 0.1) / 0.8 * kSpan;
    return std::pair<int, std::size_t>{left > 0 ? 1 : 2, static_cast<std::size_t>(std::lround(n))};
}

// One output on the default float sink, its monitor recorded, fed with numbered frames as the
// engine would feed it: pushed as room appears, the stream woken when it asked.
class Player {
public:
    explicit Player(OutputBackend& backend) : shared(std::make_shared<SharedOutputState>()) {
        Result<OutputHandle> opened = backend.open_default_output(shared);
        if (!opened.ok()) {
            ADD_FAILURE() << opened.error();
            return;
        }
        out = std::move(opened.value());
        file_ = std::string(std::getenv("VESNEL_SERVICES")) + "/numbered.raw";
        recorder_ = pulse("record vesnel_default " + file_ + " float32le 48000 2");
        EXPECT_TRUE(recorder_);
        shared->set_gain(1.0f);
    }
    ~Player() {
        if (recorder_) ::kill(std::stoi(*recorder_), SIGTERM);
        std::filesystem::remove(file_);
    }
    bool ok() const { return out.stream && recorder_; }

    // Pushes what fits of the current segment and wakes the stream as the engine would.
    void feed() {
        const std::size_t n = std::min(free_slots(out), kSpan - pushed_);
        std::vector<StereoFrame> frames(n);
        for (std::size_t i = 0; i < n; ++i) frames[i] = numbered(segment_, pushed_ + i);
        push_frames(out, shared->generation.load(), segment_, pushed_ + 1, frames.data(), n);
        pushed_ += n;
        nudge(out, *shared, false);
    }
    void change(const std::function<void(SharedOutputState&)>& what) {
        what(*shared);
        nudge(out, *shared, true);
    }
    // Starts segment 2 the way a jump does: a new generation, then its frames.
    void jump() {
        change([](SharedOutputState& s) { s.generation.fetch_add(1); });
        segment_ = 2;
        pushed_ = 0;
        feed();
    }
    // Unpauses and plays segment 1 until `frame` of it is heard.
    bool start_playing(std::uint64_t frame) {
        feed();
        change([](SharedOutputState& s) { s.paused = false; });
        return play_until(1, frame);
    }
    PlayCursor heard() const {
        return shared->heard_cursor(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(), 48000);
    }
    // Feeds until the heard cursor reaches `frame` of `segment` (at most 10 s).
    bool play_until(std::uint64_t segment, std::uint64_t frame) {
        for (const auto until = Clock::now() + 10s; Clock::now() < until;) {
            const PlayCursor c = heard();
            if (c.segment == segment && c.frame >= frame) return true;
            feed();
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    void idle(std::chrono::milliseconds span) {
        for (const auto until = Clock::now() + span; Clock::now() < until;) {
            feed();
            std::this_thread::sleep_for(5ms);
        }
    }
    // Stops the recorder once it holds the frame heard at the call; the left channel of what
    // was recorded.
    std::vector<float> recording() {
        const PlayCursor now = heard();
        EXPECT_TRUE(poll_until([&] { return recorded_up_to(now); }, 10s, 20ms))
            << "the recording never reached segment " << now.segment << " frame " << now.frame;
        EXPECT_TRUE(testing::stop_process(static_cast<pid_t>(std::stol(*recorder_))));
        recorder_.reset();
        return left_channel();
    }

    std::shared_ptr<SharedOutputState> shared;
    OutputHandle out;

private:
    std::vector<float> left_channel() const {
        const std::string bytes = testing::read_file(file_);
        std::vector<float> left(bytes.size() / 8);
        for (std::size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], bytes.data() + 8 * i, 4);
        return left;
    }
    // Whether the last sound recorded is `cursor`'s frame of its segment, or a later one.
    bool recorded_up_to(const PlayCursor& cursor) const {
        const std::vector<float> left = left_channel();
        for (auto v = left.rbegin(); v != left.rend(); ++v) {
            if (const auto name = name_of(*v)) {
                return static_cast<std::uint64_t>(name->first) == cursor.segment && name->second >= cursor.frame;
            }
        }
        return false;
    }

    std::string file_;
    std::optional<std::string> recorder_;
    std::uint64_t segment_ = 1;
    std::size_t pushed_ = 0;
};

// What a recording holds: stretches of consecutive frames of one segment, and silences.
struct Stretch {
    int segment = 0;  // 0: silence
    std::size_t first = 0, count = 0;  // frame numbers, or recorded frames of silence
};
std::vector<Stretch> stretches(const std::vector<float>& left) {
    std::vector<Stretch> out;
    for (float v : left) {
        const auto name = name_of(v);
        if (!out.empty()) {
            Stretch& last = out.back();
            if (!name && last.segment == 0) {
                ++last.count;
                continue;
            }
            if (name && last.segment == name->first && name->second == last.first + last.count) {
                ++last.count;
                continue;
            }
        }
        out.push_back(name ? Stretch{name->first, name->second, 1} : Stretch{0, 0, 1});
    }
    // What comes before the first sound and after the last is the recorder's, not ours.
    while (!out.empty() && out.front().segment == 0) out.erase(out.begin());
    while (!out.empty() && out.back().segment == 0) out.pop_back();
    return out;
}
std::string describe(const std::vector<Stretch>& s) {
    std::string text;
    for (const Stretch& x : s) {
        text += x.segment == 0 ? "silence " + std::to_string(x.count)
                               : "segment " + std::to_string(x.segment) + " frames " + std::to_string(x.first) +
                                     "+" + std::to_string(x.count);
        text += "; ";
    }
    return text;
}

// Paused, the server's second of queued audio stops at once and is kept: after the pause the
// recording goes on where it stopped. (Corking makes the server rewind the sink, which is exact
// only to a few milliseconds when another client keeps the sink at a lower latency than ours,
// as the 20 ms recorder does: a little is dropped or played twice.)
TEST_F(PulseServer, PauseStopsAtOnceAndKeepsTheQueuedFrames) {
    Player p(*backend);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.start_playing(48000));
    p.change([](SharedOutputState& s) { s.paused = true; });
    std::this_thread::sleep_for(200ms);
    const PlayCursor stopped = p.heard();
    std::this_thread::sleep_for(1300ms);
    // The server's later reports may move it by some milliseconds, never on with the clock.
    EXPECT_NEAR(static_cast<double>(p.heard().frame), static_cast<double>(stopped.frame), 960.0)
        << "the cursor moved while paused";
    p.change([](SharedOutputState& s) { s.paused = false; });
    ASSERT_TRUE(p.play_until(1, 2 * 48000));
    const std::vector<Stretch> s = stretches(p.recording());
    ASSERT_EQ(s.size(), 3u) << describe(s);
    EXPECT_EQ(s[0].segment, 1);
    EXPECT_EQ(s[0].first, 0u);
    EXPECT_EQ(s[1].segment, 0);
    // 1.5 s paused; a stream that played its queue out would fall silent a second later.
    EXPECT_GE(s[1].count, 48000u * 6 / 5) << describe(s);
    EXPECT_EQ(s[2].segment, 1);
    EXPECT_NEAR(static_cast<double>(s[2].first), static_cast<double>(s[0].first + s[0].count), 960.0)
        << describe(s);
}

// A jump drops what the server holds: the recording switches to the new segment's first frame
// right after the frame the cursor named when the jump came, not after the queued second.
TEST_F(PulseServer, FlushDropsTheQueuedFramesAfterWhatTheCursorSaysWasHeard) {
    Player p(*backend);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.start_playing(48000));
    const PlayCursor at_jump = p.heard();
    p.jump();
    ASSERT_TRUE(p.play_until(2, 24000));
    const std::vector<Stretch> s = stretches(p.recording());
    ASSERT_GE(s.size(), 2u) << describe(s);
    ASSERT_EQ(s.front().segment, 1) << describe(s);
    const std::size_t heard_of_1 = s.front().first + s.front().count;  // frames of segment 1 heard
    EXPECT_NEAR(static_cast<double>(heard_of_1), static_cast<double>(at_jump.frame), 2400.0) << describe(s);
    const Stretch& next = s.size() > 2 && s[1].segment == 0 ? s[2] : s[1];
    EXPECT_EQ(next.segment, 2) << describe(s);
    // The server restarts a stream that ran dry a little late; on a slow machine (a sanitizer
    // build) the new frames come after a moment of that.
    EXPECT_LE(next.first, 960u) << "the new segment starts with its first frames: " << describe(s);
    if (s[1].segment == 0) {
        EXPECT_LE(s[1].count, 4800u) << describe(s);
    }
}

// Muting writes the queued frames again at gain 0 from a little after what is heard, and
// unmuting writes them back from the ring's own samples: frames go on counting through the
// silence, and the ones after it are exact.
TEST_F(PulseServer, GainChangesApplyToTheQueuedFrames) {
    Player p(*backend);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.start_playing(48000));
    const PlayCursor at_mute = p.heard();
    p.change([](SharedOutputState& s) { s.muted = true; });
    p.idle(500ms);
    p.change([](SharedOutputState& s) { s.muted = false; });
    ASSERT_TRUE(p.play_until(1, 3 * 48000));
    const std::vector<Stretch> s = stretches(p.recording());
    ASSERT_EQ(s.size(), 3u) << describe(s);
    EXPECT_EQ(s[0].first, 0u);
    // Within 200 ms (a sanitizer build on a busy machine is that slow); waiting for the queued
    // second to play out would be 1 s.
    EXPECT_NEAR(static_cast<double>(s[0].count), static_cast<double>(at_mute.frame), 9600.0) << describe(s);
    EXPECT_EQ(s[1].segment, 0);
    EXPECT_NEAR(static_cast<double>(s[1].count), 24000.0, 9600.0) << describe(s);
    EXPECT_EQ(s[2].segment, 1);
    EXPECT_EQ(s[2].first, s[0].count + s[1].count) << "muted frames are played as silence: " << describe(s);
}

// A server that hangs (SIGSTOP) keeps its socket open and answers nothing. The name comes at
// once from what the server said last; a backend that has no answer yet waits a moment only;
// the stream is neither failed nor dropped, and plays on when the server does.
TEST_F(PulseServer, HungServerHoldsNeitherTheNameNorTheStream) {
    Player p(*backend);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.start_playing(24000));
    ASSERT_EQ(name_once_settled(*backend, "vesnel_default"), "vesnel_default");
    auto fresh = make_pulse_backend();

    ASSERT_TRUE(pulse("freeze"));
    struct Thaw {
        ~Thaw() { pulse("thaw"); }
    } thaw;
    const auto ms_of = [](auto&& call) {
        const auto t0 = Clock::now();
        call();
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    std::optional<std::string> known, unknown;
    const double known_ms = ms_of([&] { known = backend->default_output_name(); });
    const double unknown_ms = ms_of([&] { unknown = fresh->default_output_name(); });
    std::printf("[ frozen   ] default_output_name: %.2f ms with an answer, %.1f ms without\n", known_ms, unknown_ms);
    EXPECT_EQ(known, "vesnel_default");
    EXPECT_EQ(unknown, std::nullopt);
    // Its bound is about 150 ms; a wait for the server's own time-outs would be 1 s or more.
    EXPECT_LT(known_ms, 500.0);
    EXPECT_LT(unknown_ms, 500.0);
    p.idle(1s);
    EXPECT_FALSE(p.shared->device_changed.load());

    pulse("thaw");
    const PlayCursor before = p.heard();
    p.idle(1s);
    EXPECT_FALSE(p.shared->device_changed.load());
    EXPECT_GT(p.heard().frame, before.frame) << "the stream plays on after SIGCONT";
    EXPECT_EQ(name_once_settled(*fresh, "vesnel_default"), "vesnel_default");
}

// With PULSE_SERVER naming a socket that does not exist.
TEST(PulseNoServer, OpenFailsWithTheNoDeviceText) {
    const char* old = std::getenv("PULSE_SERVER");
    const std::string saved = old ? old : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/vesnel/pulse/native", 1);
    {
        auto backend = make_pulse_backend();
        const std::size_t before = thread_count();
        Result<OutputHandle> opened = backend->open_default_output(std::make_shared<SharedOutputState>());
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), "No audio output device. Connect speakers or headphones.");
        EXPECT_EQ(thread_count(), before);
        EXPECT_EQ(backend->default_output_name(), std::nullopt);
    }
    if (old) ::setenv("PULSE_SERVER", saved.c_str(), 1); else ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace vesnel::audio
