// The slow disk of slow_io.h: replacements of pread, pread64, fsync and fdatasync that wait
// for chosen files before the real call.

#include "support/slow_io.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace vesnel::testing::slow_io {
namespace {

// An empty path part switches that kind of wait off, because holds() never matches an empty part.
struct Settings {
    std::string first_read_part;
    std::chrono::milliseconds first_read_delay{0};
    std::string held_part;
    std::string fsync_part;
    std::chrono::milliseconds fsync_delay{0};
    std::string mark;  // created when a delayed read begins
};

// The mutex guards settings, read_once and begun. released is notified by release() and reset() to
// wake held reads.
struct State {
    std::mutex mutex;
    std::condition_variable released;
    Settings settings;
    std::set<std::pair<dev_t, ino_t>> read_once;  // files whose first read has waited
    int begun = 0;
};

State& state() {
    static State* s = new State();  // never destroyed: reads may come during the process's exit
    return *s;
}

std::string path_of(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink does not add a terminating null, so the string is built from its length. A failed
    // lookup gives an empty path, which no non-empty part can match.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool holds(const std::string& path, const std::string& part) {
    return !part.empty() && path.find(part) != std::string::npos;
}

// Called with the mutex held. The mark file is only created (not truncated) and closed at once, so
// a test can see that a wait has started.
void begin_waiting(State& s) {
    ++s.begun;
    if (!s.settings.mark.empty()) {
        const int fd = ::open(s.settings.mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
}

void before_read(int fd) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    // Returns early when no read wait is configured, which skips the /proc lookup on every
    // ordinary read.
    if (s.settings.first_read_part.empty() && s.settings.held_part.empty()) return;
    const std::string path = path_of(fd);
    if (holds(path, s.settings.held_part)) {
        begin_waiting(s);
        // wait releases the mutex while blocked. The predicate checks the current settings, so
        // release(), reset() or hold_reads with another part all let the read through.
        s.released.wait(lock, [&] { return !holds(path, s.settings.held_part); });
        return;
    }
    if (!holds(path, s.settings.first_read_part)) return;
    struct stat st {};
    // Files are keyed by device and inode, so two paths to the same file get one delay between
    // them. When fstat fails, or the file has already waited, the read goes on immediately.
    if (::fstat(fd, &st) != 0 || !s.read_once.insert({st.st_dev, st.st_ino}).second) return;
    begin_waiting(s);
    const auto delay = s.settings.first_read_delay;
    // Sleeps without the lock, so other reads and the setters are not blocked during the delay.
    lock.unlock();
    std::this_thread::sleep_for(delay);
}

void before_sync(int fd) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    if (s.settings.fsync_part.empty()) return;
    if (!holds(path_of(fd), s.settings.fsync_part)) return;
    const auto delay = s.settings.fsync_delay;
    lock.unlock();
    std::this_thread::sleep_for(delay);
}

template <class F>
F real(const char* name) {
    // RTLD_NEXT finds the next definition of the name after this library, that is, the C library's
    // real function.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void delay_first_read(const std::string& path_part, std::chrono::milliseconds delay) {
    std::lock_guard lock(state().mutex);
    state().settings.first_read_part = path_part;
    state().settings.first_read_delay = delay;
}

void hold_reads(const std::string& path_part) {
    std::lock_guard lock(state().mutex);
    state().settings.held_part = path_part;
}

// The lock is released before notifying; woken readers check the cleared part again.
void release() {
    {
        std::lock_guard lock(state().mutex);
        state().settings.held_part.clear();
    }
    state().released.notify_all();
}

void delay_fsync(const std::string& path_part, std::chrono::milliseconds delay) {
    std::lock_guard lock(state().mutex);
    state().settings.fsync_part = path_part;
    state().settings.fsync_delay = delay;
}

void reset() {
    {
        std::lock_guard lock(state().mutex);
        // Clearing held_part inside the lock and then notifying lets reads that are held at the
        // moment continue.
        state().settings = Settings{};
        state().read_once.clear();
        state().begun = 0;
    }
    state().released.notify_all();
}

int waiting_reads_begun() {
    std::lock_guard lock(state().mutex);
    return state().begun;
}

#ifdef VESNEL_SLOW_IO_FROM_ENVIRONMENT
namespace {
// "PART=MS" into its two halves; false when it is not of that form.
bool split(const char* setting, std::string& part, std::chrono::milliseconds& delay) {
    if (setting == nullptr) return false;
    // The last '=' is used, so the part itself may contain '='. For example, "track.flac=250"
    // becomes part "track.flac" and 250 ms. A leading '=' is rejected because it would give an
    // empty part.
    const char* eq = std::strrchr(setting, '=');
    if (eq == nullptr || eq == setting) return false;
    part.assign(setting, eq);
    delay = std::chrono::milliseconds(std::atol(eq + 1));
    return true;
}

// Runs at load, before main, and sets the fields directly without the lock.
__attribute__((constructor)) void settings_from_environment() {
    Settings& s = state().settings;
    split(std::getenv("SLOW_IO_FIRST_READ"), s.first_read_part, s.first_read_delay);
    split(std::getenv("SLOW_IO_FSYNC"), s.fsync_part, s.fsync_delay);
    if (const char* mark = std::getenv("SLOW_IO_MARK")) s.mark = mark;
}
}  // namespace
#endif

}  // namespace vesnel::testing::slow_io

extern "C" {

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    // The static local looks up the real function once per replacement, on the first call, and its
    // initialisation is thread-safe.
    static const auto call = vesnel::testing::slow_io::real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    vesnel::testing::slow_io::before_read(fd);
    return call(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static const auto call = vesnel::testing::slow_io::real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    vesnel::testing::slow_io::before_read(fd);
    return call(fd, buffer, count, offset);
}

int fsync(int fd) {
    static const auto call = vesnel::testing::slow_io::real<int (*)(int)>("fsync");
    vesnel::testing::slow_io::before_sync(fd);
    return call(fd);
}

int fdatasync(int fd) {
    static const auto call = vesnel::testing::slow_io::real<int (*)(int)>("fdatasync");
    vesnel::testing::slow_io::before_sync(fd);
    return call(fd);
}

}  // extern "C"
