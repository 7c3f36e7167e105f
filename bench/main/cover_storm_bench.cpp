// The cover storm, measured on the real program: a queue of tracks with large embedded covers,
// skipped through quickly (F2 held on the window, or MPRIS Next calls that each wait for their
// answer, as playerctl's do), then paused. Printed, not asserted:
//   - resident memory before and at its peak (VmHWM), the most threads seen at once with their
//     names, and the most "rovu-cover" threads among them, sampled every 20 ms;
//   - CPU of the process over the storm, in percent of one core;
//   - the longest answer of the UI thread to a media-controls property read during the storm
//     (the MPRIS object lives on the UI thread), beside the quickest such answer before it;
//   - Pause before the storm, right after it and 2 s later: from starting the dbus-send that
//     sends it to the first frame of 300 ms of silence in a recording of the default sink's
//     monitor, taken as played the sink's configured latency later (as bench/server-figures).
//     The time includes dbus-send's own start, which the quickest property read shows.
// Usage (bench/cover-storm makes the files and starts the services):
//   vesnel_bench_cover_storm BINARY CONFIG_DIR keys SECONDS TRACK...
//   vesnel_bench_cover_storm BINARY CONFIG_DIR mpris CALLS TRACK...

#include <fcntl.h>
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
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr unsigned kRate = 48000;  // the test services' default sink

double now_s() { return std::chrono::duration<double>(Steady::now().time_since_epoch()).count(); }

// Starts `args` with standard output to `out_fd` (or /dev/null when -1); its process id.
pid_t spawn(const std::vector<std::string>& args, int out_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs `args` to its end; its standard output.
std::string output_of(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const pid_t pid = spawn(args, fds[1]);
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

void run(const std::vector<std::string>& args) { waitpid(spawn(args), nullptr, 0); }

std::vector<std::string> mpris(const std::string& method, bool reply) {
    std::vector<std::string> a{"dbus-send", "--session", "--type=method_call",
                               "--dest=org.mpris.MediaPlayer2.vesnel", "/org/mpris/MediaPlayer2"};
    if (reply) a.insert(a.begin() + 2, "--print-reply");
    a.push_back(method);
    return a;
}

const std::vector<std::string> kReadStatus = [] {
    auto a = mpris("org.freedesktop.DBus.Properties.Get", true);
    a.push_back("string:org.mpris.MediaPlayer2.Player");
    a.push_back("string:PlaybackStatus");
    return a;
}();

// A field of /proc/PID/status, in its own unit; -1 when gone.
long status_field(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    }
    return -1;
}

// The names of the process's threads, sorted.
std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream comm(task.path() / "comm");
        std::string c;
        if (std::getline(comm, c)) names.push_back(c);
    }
    std::sort(names.begin(), names.end());
    return names;
}

double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14 || i == 15) ticks += std::stol(f);
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The default sink's monitor, left channel, with the arrival time of each chunk.
class Recorder {
public:
    Recorder() {
        int fds[2];
        if (pipe(fds) != 0) std::exit(1);
        pid_ = spawn({"parec", "--device=@DEFAULT_MONITOR@", "--raw", "--format=float32le",
                      "--rate=" + std::to_string(kRate), "--channels=2", "--latency-msec=5"},
                     fds[1]);
        close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] {
            std::vector<char> buf(1 << 16);
            std::size_t carry = 0;
            for (ssize_t n; (n = read(fd_, buf.data() + carry, buf.size() - carry)) > 0;) {
                const double arrived = now_s();
                const std::size_t bytes = carry + static_cast<std::size_t>(n);
                std::lock_guard lock(mutex_);
                for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
                    float l;
                    std::memcpy(&l, buf.data() + i, 4);
                    left_.push_back(l);
                }
                carry = bytes % 8;
                std::memmove(buf.data(), buf.data() + bytes - carry, carry);
                if (first_ == 0) first_ = arrived;
                // The first second can come as a burst of what was buffered.
                if (arrived - first_ > 1.0) offset_ = std::min(offset_, arrived - left_.size() / double(kRate));
            }
        });
    }
    ~Recorder() {
        kill(pid_, SIGTERM);
        reader_.join();
        waitpid(pid_, nullptr, 0);
        close(fd_);
    }
    // The time of the last frame heard with sound before `before`; none when there is none.
    std::optional<double> last_sound_before(double before) {
        std::lock_guard lock(mutex_);
        const double ahead = render_ahead();
        std::optional<double> last;
        for (std::size_t i = 0; i < left_.size(); ++i) {
            const double at = offset_ + ahead + i / double(kRate);
            if (at >= before) break;
            if (std::fabs(left_[i]) >= 1e-4f) last = at;
        }
        return last;
    }
    // The time of the first frame heard at or after `after` that starts 300 ms of silence (a
    // skip leaves gaps far shorter).
    std::optional<double> silence_after(double after) {
        std::lock_guard lock(mutex_);
        const double ahead = render_ahead();
        std::size_t run = 0;
        for (std::size_t i = 0; i < left_.size(); ++i) {
            const double at = offset_ + ahead + i / double(kRate);
            if (at < after) continue;
            run = std::fabs(left_[i]) < 1e-4f ? run + 1 : 0;
            if (run == kRate * 3 / 10) return offset_ + ahead + (i + 1 - run) / double(kRate);
        }
        return std::nullopt;
    }

private:
    // The sink's configured latency: the monitor hands a frame on up to that long before it is
    // played.
    static double render_ahead() {
        const std::string sinks = output_of({"pactl", "list", "sinks"});
        const std::string def = output_of({"pactl", "get-default-sink"});
        const std::size_t at = sinks.find("Name: " + def.substr(0, def.find('\n')) + "\n");
        const std::size_t lat = sinks.find("configured ", at == std::string::npos ? 0 : at);
        return lat == std::string::npos ? 0.0 : std::strtod(sinks.c_str() + lat + 11, nullptr) / 1e6;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<float> left_;
    double first_ = 0;
    double offset_ = std::numeric_limits<double>::infinity();
};

// The quickest of a few reads of a media-controls property, in ms.
double status_read_ms() {
    const double t = now_s();
    run(kReadStatus);
    return (now_s() - t) * 1e3;
}

// Sends Pause and prints how long it took to be heard (within `limit`); Play again after it
// when `resume`.
void measure_pause(Recorder& recorder, const char* when, bool resume, double limit) {
    const std::string status = output_of(kReadStatus);
    const double sent = now_s();
    run(mpris("org.mpris.MediaPlayer2.Player.Pause", false));
    std::optional<double> silent;
    while (!(silent = recorder.silence_after(sent)) && now_s() - sent < limit) std::this_thread::sleep_for(50ms);
    const std::optional<double> sound = recorder.last_sound_before(sent);
    if (status.find("\"Playing\"") == std::string::npos || !sound || sent - *sound > 0.5) {
        std::printf("Pause %s: nothing was heard playing when it was sent (status %s, last sound %.1f s before)\n",
                    when, status.find("\"Playing\"") != std::string::npos ? "Playing" : "not Playing",
                    sound ? sent - *sound : -1.0);
    } else if (silent) {
        std::printf("Pause %s: heard %.1f ms after it was sent\n", when, (*silent - sent) * 1e3);
    } else {
        std::printf("Pause %s: not heard within %.0f s\n", when, limit);
    }
    if (resume) {
        run(mpris("org.mpris.MediaPlayer2.Player.Play", false));
        std::this_thread::sleep_for(2s);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s BINARY CONFIG_DIR keys|mpris SECONDS|CALLS TRACK...\n", argv[0]);
        return 2;
    }
    const std::string binary = argv[1];
    const fs::path config = argv[2];
    const std::string mode = argv[3];
    const double amount = std::strtod(argv[4], nullptr);
    std::vector<std::string> tracks(argv + 5, argv + argc);

    fs::create_directories(config);
    {
        std::ofstream session(config / "session.toml");
        session << "queue = [";
        for (std::size_t i = 0; i < tracks.size(); ++i) session << (i ? ", " : "") << '"' << tracks[i] << '"';
        session << "]\ncurrent = 0\nrepeat = \"all\"\n";
    }
    Recorder recorder;
    const pid_t player = spawn({binary, "--config-dir", config.string()});
    while (output_of(kReadStatus).find("string") == std::string::npos) std::this_thread::sleep_for(100ms);
    run(mpris("org.mpris.MediaPlayer2.Player.Play", false));
    std::this_thread::sleep_for(3s);
    measure_pause(recorder, "before the storm", true, 10);
    double quickest = 1e9;
    for (int i = 0; i < 5; ++i) quickest = std::min(quickest, status_read_ms());
    const long rss_before = status_field(player, "VmRSS:");

    std::atomic<bool> storming{true};
    long most_rss = 0;
    long most_covers = 0;
    std::vector<std::string> most_threads;
    std::thread sampler([&] {
        while (storming) {
            most_rss = std::max(most_rss, status_field(player, "VmRSS:"));
            const std::vector<std::string> names = thread_names(player);
            if (names.size() > most_threads.size()) most_threads = names;
            most_covers = std::max(most_covers, static_cast<long>(std::count(names.begin(), names.end(), "rovu-cover")));
            std::this_thread::sleep_for(20ms);
        }
    });
    double slowest = 0;
    std::thread prober([&] {
        while (storming) {
            slowest = std::max(slowest, status_read_ms());
            std::this_thread::sleep_for(100ms);
        }
    });

    const double cpu_start = cpu_seconds(player);
    const double storm_start = now_s();
    int skips = 0;
    if (mode == "keys") {
        const std::string window =
            output_of({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(player)});
        const std::string id = window.substr(0, window.find('\n'));
        run({"xdotool", "windowfocus", "--sync", id});
        run({"xdotool", "keydown", "--window", id, "F2"});
        std::this_thread::sleep_for(std::chrono::duration<double>(amount));
        run({"xdotool", "keyup", "--window", id, "F2"});
    } else {
        // Each call waits for its answer, as playerctl does.
        for (; skips < static_cast<int>(amount); ++skips) run(mpris("org.mpris.MediaPlayer2.Player.Next", true));
    }
    const double storm_seconds = now_s() - storm_start;
    const double cpu_storm = cpu_seconds(player) - cpu_start;

    measure_pause(recorder, "right after the storm", true, 180);
    measure_pause(recorder, "2 s after that", false, 10);
    storming = false;
    sampler.join();
    prober.join();
    const long peak = status_field(player, "VmHWM:");

    std::printf("storm: %s, %.1f s%s\n", mode.c_str(), storm_seconds,
                mode == "mpris" ? (", " + std::to_string(skips) + " Next calls").c_str() : " of F2 held");
    std::printf("resident memory: %.0f MiB before, %.0f MiB peak (VmHWM), %.0f MiB highest sampled\n",
                rss_before / 1024.0, peak / 1024.0, most_rss / 1024.0);
    std::string names;
    for (const std::string& n : most_threads) names += (names.empty() ? "" : ", ") + n;
    std::printf("threads: at most %zu at once (%s), at most %ld \"rovu-cover\"\n", most_threads.size(),
                names.c_str(), most_covers);
    std::printf("CPU over the storm: %.0f%% of one core\n", cpu_storm / storm_seconds * 100);
    std::printf("slowest media-controls read during the storm: %.0f ms (quickest before: %.0f ms)\n", slowest,
                quickest);
    kill(player, SIGKILL);
    waitpid(player, nullptr, 0);
    return 0;
}
