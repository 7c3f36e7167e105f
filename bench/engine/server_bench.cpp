// Engine figures on the real PulseAudio server of the test services, printed, not asserted:
//   reaction  Next, Seek and Pause, 50 of each: from sending the command to the first changed
//             frame in a recording of the sink's monitor; median and worst;
//   dropouts  plain playback for a while (default 60 s): the gaps found in the recording, the
//             callback's underruns and the server's underflows;
//   frozen    the server stopped with SIGSTOP while playing: how long a command (SetVolume)
//             takes to show in a snapshot, median and worst, and whether playback goes on
//             after SIGCONT.
// Usage: vesnel_bench_server [reaction] [dropouts[=SECONDS]] [frozen]   (all when none given)
// Needs the test services (PULSE_SERVER, VESNEL_SERVICES); bench/server-figures starts them.
//
// The music is a ramp, 0.1 to 0.9 over 10 s at 44.1 kHz, played on the 48 kHz default sink:
// it never reaches silence and moves by far less than 0.01 per frame, so a jump (Next, Seek)
// or silence (Pause) in the recording can only come from the command. A recorded frame's time
// is its index over the sink's rate plus the smallest offset seen between a chunk's arrival
// and its last frame's index, which removes the recorder's own delivery jitter, plus the
// sink's configured latency: the monitor hands a frame on when the sink renders it, up to that
// long before it is played. The recorder asks for 5 ms, which keeps that latency small.

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/output_pulse.h"
#include "bench_services.h"
#include "engine/engine_state.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vesnel;
using namespace vesnel::engine;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kTrackRate = 44100;
constexpr double kTrackSeconds = 10.0;
constexpr const char* kSink = "vesnel_default";  // float32le, 48000 Hz, stereo
constexpr std::uint32_t kSinkRate = 48000;

double seconds_now() { return std::chrono::duration<double>(Steady::now().time_since_epoch()).count(); }

// 16-bit stereo WAV, both channels 0.1 + 0.8 n / N.
void write_ramp_wav(const fs::path& path) {
    const std::uint32_t frames = static_cast<std::uint32_t>(kTrackRate * kTrackSeconds);
    const std::uint32_t data_bytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + data_bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(kTrackRate);
    u32(kTrackRate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(data_bytes);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 2);
    for (std::uint32_t n = 0; n < frames; ++n) {
        const double v = 0.1 + 0.8 * n / frames;
        samples[2 * n] = samples[2 * n + 1] = static_cast<std::int16_t>(std::lround(v * 32767));
    }
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

// The sink's configured latency in seconds, as pactl reports it; 0 when not found.
double sink_latency(const std::string& sink) {
    FILE* p = popen("pactl list sinks", "r");
    if (!p) return 0;
    char line[512];
    bool ours = false;
    double seconds = 0;
    while (std::fgets(line, sizeof line, p)) {
        if (std::strstr(line, "Name: ")) ours = std::strstr(line, ("Name: " + sink + "\n").c_str()) != nullptr;
        unsigned long long now = 0, configured = 0;
        if (ours && std::sscanf(line, " Latency: %llu usec, configured %llu usec", &now, &configured) == 2) {
            seconds = configured / 1e6;
        }
    }
    pclose(p);
    return seconds;
}

// `tests/services/pulse ARGS`; true when it succeeded.
bool pulse(const std::string& args) {
    const std::string cmd = std::string(VESNEL_SOURCE_DIR) + "/tests/services/pulse " + args;
    return std::system(cmd.c_str()) == 0;
}

// parec on the sink's monitor, its left channel kept with the arrival time of each chunk.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const std::string& sink) : sink_(sink) {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        const std::string device = "--device=" + sink + ".monitor";
        const std::string rate = "--rate=" + std::to_string(kSinkRate);
        std::vector<std::string> args{"parec", device, "--raw", "--format=float32le", rate, "--channels=2",
                                      "--latency-msec=5"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        fd_ = fds[0];
        left_.reserve(static_cast<std::size_t>(kSinkRate) * 400);
        reader_ = std::thread([this] { read_loop(); });
        while (frames_.load() == 0) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(1100ms);
    }
    ~MonitorRecorder() { stop(); }

    void stop() {
        if (pid_ <= 0) return;
        render_ahead_ = sink_latency(sink_);
        kill(pid_, SIGTERM);
        reader_.join();
        waitpid(pid_, nullptr, 0);
        close(fd_);
        pid_ = -1;
    }

    // After stop().
    const std::vector<float>& left() const { return left_; }
    double frame_time(std::size_t i) const { return offset_ + render_ahead_ + static_cast<double>(i) / kSinkRate; }
    double render_ahead() const { return render_ahead_; }
    std::size_t frame_at(double t) const {
        const double i = (t - offset_ - render_ahead_) * kSinkRate;
        return i <= 0 ? 0 : std::min(left_.size(), static_cast<std::size_t>(i));
    }

private:
    void read_loop() {
        std::vector<char> buf(1 << 16);
        std::size_t carry = 0;
        for (;;) {
            const ssize_t n = read(fd_, buf.data() + carry, buf.size() - carry);
            if (n <= 0) return;
            const double arrived = seconds_now();
            const std::size_t bytes = carry + static_cast<std::size_t>(n);
            const std::size_t frames = bytes / 8;
            for (std::size_t i = 0; i < frames; ++i) {
                float l;
                std::memcpy(&l, buf.data() + i * 8, 4);
                left_.push_back(l);
            }
            carry = bytes - frames * 8;
            std::memmove(buf.data(), buf.data() + frames * 8, carry);
            // The first second can come as a burst of what the source had buffered.
            if (started_ == 0) started_ = arrived;
            if (arrived - started_ > 1.0) {
                offset_ = std::min(offset_, arrived - static_cast<double>(left_.size()) / kSinkRate);
            }
            frames_.store(left_.size());
        }
    }

    std::string sink_;
    double render_ahead_ = 0;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::vector<float> left_;  // reader thread until stop()
    double offset_ = std::numeric_limits<double>::infinity();
    double started_ = 0;
    std::atomic<std::size_t> frames_{0};
};

// Keeps what the benchmark reads of each snapshot, with the time it was published.
struct SnapshotLog final : SnapshotPublisher {
    struct Entry {
        double at;
        float volume;
        double position;
        std::uint64_t underruns;
        bool playing;
    };
    void publish(EngineSnapshot s) override {
        std::lock_guard lock(mutex);
        entries.push_back({seconds_now(), s.volume, s.position, s.underruns, s.playing});
        if (!s.status_text.empty() &&
            std::find(notices.begin(), notices.end(), s.status_text) == notices.end()) {
            notices.push_back(s.status_text);
        }
    }
    std::mutex mutex;
    std::vector<Entry> entries;
    std::vector<std::string> notices;
};

// The engine loop with the real PulseAudio backend, on a thread named like the engine's.
// After every pass it notes the server's underflow count of the open output (summed over the
// outputs of a run), since only the engine thread may look at its output.
class PulseEngine {
public:
    PulseEngine() {
        auto [tx, rx] = make_channel<EngineCommand>();
        sender = tx;
        auto publisher = std::make_unique<SnapshotLog>();
        log = publisher.get();
        EngineConfig config;
        config.command_sender = std::move(tx);
        config.command_receiver = std::move(rx);
        config.session_path = fs::temp_directory_path() / "vesnel-server-bench" / "session.toml";
        config.publisher = std::move(publisher);
        config.volume = 1.0f;
        std::promise<void> started;
        auto ready = started.get_future();
        thread_ = std::thread([this, config = std::move(config), &started]() mutable {
            pthread_setname_np(pthread_self(), "rovu-engine");
            std::unique_ptr<Engine> e = start_engine(std::move(config), audio::make_pulse_backend(),
                                                     std::make_shared<BenchServices>(), [] { return Steady::now(); });
            started.set_value();
            ChannelSource source(e->receiver);
            const audio::OutputStream* stream = nullptr;
            std::uint64_t earlier = 0, current = 0;
            while (run_pass(*e, source)) {
                if (!e->output) continue;
                if (e->output->stream.get() != stream) {
                    earlier += current;
                    current = 0;
                    stream = e->output->stream.get();
                }
                current = audio::output_server_underflows(*e->output).value_or(0);
                server_underflows.store(earlier + current);
            }
        });
        ready.wait();
    }
    ~PulseEngine() {
        sender.send(cmd::Quit{});
        thread_.join();
    }

    CommandSender sender;
    SnapshotLog* log = nullptr;  // owned by the engine
    std::atomic<std::uint64_t> server_underflows{0};

private:
    std::thread thread_;
};

std::vector<QueueEntry> ramp_queue(const fs::path& track, int copies) {
    std::vector<QueueEntry> q;
    for (int i = 0; i < copies; ++i) {
        QueueEntry e;
        e.path = track;
        e.title = "ramp";
        q.push_back(e);
    }
    return q;
}

// Starts the queue playing with repeat all, so that Next never runs out.
void start_ramps(PulseEngine& engine, const fs::path& track) {
    engine.sender.send(cmd::AddTracks{ramp_queue(track, 8), false});
    engine.sender.send(cmd::CycleRepeat{});
    engine.sender.send(cmd::PlayAt{0});
}

void print_spread(const char* what, std::vector<double> ms, const char* unit = "ms") {
    if (ms.empty()) {
        std::printf("%-24s no samples\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-24s median %6.1f %s, worst %6.1f %s, best %6.1f %s (%zu)\n", what, ms[ms.size() / 2], unit,
                ms.back(), unit, ms.front(), unit, ms.size());
}

// ---- reaction -----------------------------------------------------------------------------------

enum class Change { Jump, Silence };

// The first frame from `from` up to `to` that shows the change; nothing when none does.
std::optional<std::size_t> first_change(const std::vector<float>& x, std::size_t from, std::size_t to,
                                        Change change) {
    for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, x.size()); ++i) {
        if (change == Change::Silence ? std::fabs(x[i]) < 1e-4f : std::fabs(x[i] - x[i - 1]) > 0.01f) return i;
    }
    return std::nullopt;
}

void reaction(const fs::path& track) {
    MonitorRecorder recorder(kSink);
    PulseEngine engine;
    start_ramps(engine, track);
    std::this_thread::sleep_for(1500ms);
    std::mt19937 random(18);
    auto pause_ms = [&](int lo, int hi) { return std::chrono::milliseconds(lo + random() % (hi - lo)); };

    struct Sent {
        Change change;
        double at;
        double window_end;
    };
    std::vector<std::pair<const char*, std::vector<Sent>>> kinds{{"Next", {}}, {"Seek", {}}, {"Pause", {}}};
    double position = 0.0;  // seconds into the current track, as the bench steers it
    double since = seconds_now();
    for (auto& [kind, sent] : kinds) {
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(pause_ms(500, 800));
            const double t = seconds_now();
            if (std::strcmp(kind, "Next") == 0) {
                engine.sender.send(cmd::Next{});
                position = 0.0;
                since = t;
                sent.push_back({Change::Jump, t, t + 0.45});
            } else if (std::strcmp(kind, "Seek") == 0) {
                // At least 1 s away from where it plays, so the ramp jumps by 0.08 or more.
                const double now_at = position + (t - since);
                double target;
                do {
                    target = 1.0 + (random() % 800) / 100.0;
                } while (std::fabs(target - now_at) < 1.0);
                engine.sender.send(cmd::Seek{target});
                position = target;
                since = t;
                sent.push_back({Change::Jump, t, t + 0.45});
            } else {
                engine.sender.send(cmd::Pause{});
                sent.push_back({Change::Silence, t, t + 0.3});
                std::this_thread::sleep_for(300ms);
                engine.sender.send(cmd::Play{});
                position += seconds_now() - since - 0.3;
                since = seconds_now();
                if (position > 8.5) {  // keep clear of the track's end, which is a jump too
                    engine.sender.send(cmd::Seek{1.0});
                    position = 1.0;
                }
            }
        }
    }
    std::this_thread::sleep_for(500ms);
    recorder.stop();
    const std::vector<float>& x = recorder.left();
    if (const char* dump = std::getenv("VESNEL_BENCH_DUMP")) {
        std::ofstream(std::string(dump) + ".raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * 4));
        std::ofstream times(std::string(dump) + ".txt");
        for (auto& [kind, sent] : kinds) {
            for (const Sent& s : sent) times << kind << " " << recorder.frame_at(s.at) << "\n";
        }
    }
    std::printf("reaction on the real server (%s, %u Hz), first changed frame in the monitor recording "
                "(render-ahead %.1f ms added):\n", kSink, kSinkRate, recorder.render_ahead() * 1000);
    for (auto& [kind, sent] : kinds) {
        std::vector<double> ms;
        std::size_t missed = 0;
        for (const Sent& s : sent) {
            const auto i = first_change(x, recorder.frame_at(s.at - 0.030), recorder.frame_at(s.window_end), s.change);
            if (!i) {
                ++missed;
                continue;
            }
            ms.push_back((recorder.frame_time(*i) - s.at) * 1000.0);
        }
        print_spread((std::string("  ") + kind).c_str(), ms);
        if (missed) std::printf("    %zu of %zu commands showed no change within the window\n", missed, sent.size());
    }
}

// ---- dropouts -----------------------------------------------------------------------------------

void dropouts(const fs::path& track, double seconds) {
    MonitorRecorder recorder(kSink);
    PulseEngine engine;
    const double t0 = seconds_now();
    start_ramps(engine, track);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double t1 = seconds_now();
    std::uint64_t underruns = 0;
    {
        std::lock_guard lock(engine.log->mutex);
        if (!engine.log->entries.empty()) underruns = engine.log->entries.back().underruns;
    }
    const std::uint64_t underflows = engine.server_underflows.load();
    recorder.stop();

    const std::vector<float>& x = recorder.left();
    std::size_t i = recorder.frame_at(t0);
    const std::size_t end = recorder.frame_at(t1);
    while (i < end && std::fabs(x[i]) < 1e-4f) ++i;  // before the first sound
    // A seam (one track's end, the next one's start) falls from 0.9 to 0.1 within a few
    // frames, with the converter's ringing around it; jumps near it are the seam's own.
    std::vector<std::size_t> seams;
    for (std::size_t k = i + 1; k < end; ++k) {
        if (x[k - 1] > 0.8f && x[k] < 0.5f && (seams.empty() || k - seams.back() > 4800)) seams.push_back(k);
    }
    const auto near_seam = [&](std::size_t k) {
        return std::any_of(seams.begin(), seams.end(), [&](std::size_t s) { return k + 200 > s && k < s + 200; });
    };
    std::size_t gaps = 0, jumps = 0, silent_frames = 0, longest = 0;
    for (std::size_t run = 0; i + 1 < end; ++i) {
        const float a = x[i], b = x[i + 1];
        if (std::fabs(b) < 1e-4f) {
            if (run++ == 0) ++gaps;
            ++silent_frames;
            longest = std::max(longest, run);
            continue;
        }
        run = 0;
        if (std::fabs(b - a) > 0.01f && std::fabs(a) >= 1e-4f && !near_seam(i)) ++jumps;
    }
    std::printf("dropouts in %.0f s of plain playback: %zu silent gaps (%.1f ms in all, longest %.1f ms), "
                "%zu other jumps; callback_underruns=%llu server_underflows=%llu\n",
                seconds, gaps, silent_frames * 1000.0 / kSinkRate, longest * 1000.0 / kSinkRate, jumps,
                static_cast<unsigned long long>(underruns), static_cast<unsigned long long>(underflows));
}

// ---- frozen server ------------------------------------------------------------------------------

void frozen(const fs::path& track) {
    PulseEngine engine;
    start_ramps(engine, track);
    std::this_thread::sleep_for(2s);
    if (!pulse("freeze")) {
        std::printf("frozen: could not stop the server\n");
        return;
    }
    std::mt19937 random(11);
    std::vector<double> ms;
    std::size_t unanswered = 0;
    const double until = seconds_now() + 8.0;
    for (int k = 1; seconds_now() < until; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 150));
        const float volume = 0.5f + 0.01f * static_cast<float>(k % 40);
        std::size_t seen;
        {
            std::lock_guard lock(engine.log->mutex);
            seen = engine.log->entries.size();
        }
        const double sent = seconds_now();
        engine.sender.send(cmd::SetVolume{volume});
        std::optional<double> answered;
        while (!answered && seconds_now() - sent < 5.0) {
            std::this_thread::sleep_for(200us);
            std::lock_guard lock(engine.log->mutex);
            for (std::size_t i = seen; i < engine.log->entries.size(); ++i) {
                if (engine.log->entries[i].volume == volume) {
                    answered = engine.log->entries[i].at;
                    break;
                }
            }
        }
        if (answered) {
            ms.push_back((*answered - sent) * 1000.0);
        } else {
            ++unanswered;
        }
    }
    pulse("thaw");
    const double thawed = seconds_now();
    std::this_thread::sleep_for(4s);
    double first = -1, last = -1;
    bool reconnected = false;
    {
        std::lock_guard lock(engine.log->mutex);
        for (const auto& s : engine.log->entries) {
            if (s.at < thawed + 1.0 || !s.playing) continue;
            if (first < 0) first = s.position;
            last = s.position;
        }
        for (const auto& n : engine.log->notices) reconnected |= n == "Audio output reconnected.";
    }
    std::printf("frozen server (SIGSTOP for 8 s while playing), SetVolume until its snapshot:\n");
    print_spread("  reaction", ms);
    if (unanswered) std::printf("    %zu commands unanswered after 5 s\n", unanswered);
    std::printf("  after SIGCONT: position moved %.2f s in the 3 s after the first second; "
                "\"Audio output reconnected.\" %s\n", last - first, reconnected ? "shown" : "not shown");
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("PULSE_SERVER") || !std::getenv("VESNEL_SERVICES")) {
        std::fprintf(stderr, "needs the test services (PULSE_SERVER, VESNEL_SERVICES): use bench/server-figures\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("vesnel-server-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path track = dir / "ramp.wav";
    write_ramp_wav(track);
    pulse("set-default vesnel_default");

    std::vector<std::string> what(argv + 1, argv + argc);
    auto wanted = [&](const char* name) {
        return what.empty() ||
               std::any_of(what.begin(), what.end(), [&](const std::string& w) { return w.rfind(name, 0) == 0; });
    };
    if (wanted("reaction")) reaction(track);
    if (wanted("dropouts")) {
        double seconds = 60;
        for (const auto& w : what) {
            if (w.rfind("dropouts=", 0) == 0) seconds = std::stod(w.substr(9));
        }
        dropouts(track, seconds);
    }
    if (wanted("frozen")) frozen(track);
    fs::remove_all(dir);
    return 0;
}
