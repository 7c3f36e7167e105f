// From process start to the first frame on screen: the real binary is started on the X display
// and the time runs until the middle of its window shows the window background (the first
// frame the software renderer has put there). Once with an empty session, once with a restored
// 1,000-track queue. Needs the test services (an X display and an audio server). Beside them,
// the same binary refusing its command line at once: what loading it costs before any window.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "x_pixels.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path fixtures = VESNEL_FIXTURES;
// VESNEL_BENCH_BINARY names another build of the program, to measure two side by side.
const std::string binary = std::getenv("VESNEL_BENCH_BINARY") ? std::getenv("VESNEL_BENCH_BINARY") : VESNEL_BINARY;
// The light window background: the sessions save the light theme.
constexpr std::uint32_t background = 0xf6f8f6;

struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "vesnel-bench-frame-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// A config folder whose session restores `tracks` queued files (links to one fixture).
fs::path config_with_queue(const Folder& folder, int tracks) {
    const fs::path config = folder.path / ("config-" + std::to_string(tracks));
    fs::create_directories(config);
    std::ofstream session(config / "session.toml");
    session << "queue = [";
    for (int i = 0; i < tracks; ++i) {
        const fs::path link = folder.path / ("track-" + std::to_string(i) + ".flac");
        if (!fs::exists(link)) fs::create_hard_link(fixtures / "short-44100.flac", link);
        session << (i ? ", " : "") << '"' << link.string() << '"';
    }
    session << "]\ndark_mode = false\n";
    return config;
}

// Seconds from fork to the first painted frame, or a negative value on failure.
double first_frame(const fs::path& config) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return -1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string dir = config.string();
        execl(binary.c_str(), binary.c_str(), "--config-dir", dir.c_str(), "--seconds", "5", nullptr);
        _exit(127);
    }
    double seconds = -1;
    xcb_window_t mapped = XCB_NONE;
    const auto give_up = start + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped == XCB_NONE) {
                mapped = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
            }
            std::free(e);
        }
        if (mapped != XCB_NONE && vesnel::bench::centre_pixel(c, mapped) == background) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
        usleep(500);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    xcb_disconnect(c);
    return seconds;
}

void BM_FirstFrame(benchmark::State& state) {
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) {
        state.SkipWithError("needs the test services (tests/services/start-services)");
        return;
    }
    Folder folder;
    const fs::path config = config_with_queue(folder, int(state.range(0)));
    for (auto _ : state) {
        // Each start begins from the same session: the last run's save is undone.
        fs::copy_file(config / "session.toml", folder.path / "saved.toml", fs::copy_options::overwrite_existing);
        const double seconds = first_frame(config);
        fs::copy_file(folder.path / "saved.toml", config / "session.toml", fs::copy_options::overwrite_existing);
        if (seconds < 0) {
            state.SkipWithError("no frame within 10 s");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_FirstFrame)->ArgName("queued")->Arg(0)->Arg(1000)->UseManualTime()->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The floor under the first frame: the same binary started with a command line it refuses at
// once ("--seconds" without a number, headless so no box), so the time is the loading of its
// shared libraries, the process start and exit, and nothing of the window.
void BM_StartAndRefuse(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(binary.c_str(), binary.c_str(), "--headless", "--seconds", nullptr);
            _exit(127);
        }
        waitpid(pid, nullptr, 0);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_StartAndRefuse)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
