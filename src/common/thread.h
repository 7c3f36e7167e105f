#pragma once
// Starting our threads: each one named, with a stack size of its own.
//
// Every thread of the program, one entry each: its name, how many there are and who starts
// it, then how it ends and who waits for that.
//   the main thread   the UI thread of a windowed run, the watch loop of a headless run.
//   "rovu-engine"     one per run, started by main (engine/engine.h).
//                     Ends after Quit; main sends it and joins the thread.
//   "rovu-output"     one per open output: the sound server client's threaded main loop that
//                     the PulseAudio backend starts for the output's stream (audio/output_pulse.h,
//                     audio/pulse_client.h); it runs the output callbacks.
//                     Ends when the engine drops the output, which stops and joins it.
//   "rovu-pa-watch"   one per output backend: the main loop of its default-sink watch, started
//                     by the first open or device-name question (audio/output_pulse.h).
//                     Ends when the engine drops the backend on its way out, which stops and
//                     joins it.
//   "rovu-scan"       one per add request (library/scan_worker.h).
//                     Detached: ends when its job is done, or with the process.
//   "rovu-scan-read"  up to three per list of files a "rovu-scan" reads, which starts them to
//                     read tags beside it (library/scan_worker.h).
//                     Ends when the list is read; the "rovu-scan" that started it joins it.
//   "rovu-open"       one per track open, started by the engine (engine/track_start.cpp), so
//                     that a slow disk never holds the engine up.
//                     Detached: ends when the open is done, or at its next read once the
//                     engine gave it up; its answer then goes nowhere.
//   "rovu-cover"      one per run, owned by the shell services the engine holds
//                     (library/cover_loader.h).
//                     Ends when the engine's end drops the services, which stops its load at
//                     the next step and joins it.
// The two sound server threads are started through the client library, which names them; the
// others start here. Beside all these a windowed run has only Qt's own threads (its X event
// reader, D-Bus connection, QML loader and thread pool).

#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

namespace vesnel {

inline constexpr std::size_t kThreadStack = 2 * 1024 * 1024;  // the platform's default

namespace detail {
using ThreadEntry = void (*)(void* body);
// Starts `entry(body)` on a thread named `name` with `stack_bytes` of stack, detached or not;
// its handle (a pthread_t). A thread that cannot be started stops the program with
// "{failure}: {system message}".
unsigned long start_thread(const char* name, std::size_t stack_bytes, bool detached, const char* failure,
                           ThreadEntry entry, void* body);

template <class Body>
void run_body(void* body) {
    std::unique_ptr<Body> owned(static_cast<Body*>(body));
    (*owned)();
}
}  // namespace detail

// A started thread that is always joined: by join(), or by the destructor and the move
// assignment, which wait for the thread they held. Never detached.
class JoinableThread {
public:
    JoinableThread() = default;
    JoinableThread(JoinableThread&& o) noexcept
        : handle_(std::exchange(o.handle_, 0)), joinable_(std::exchange(o.joinable_, false)) {}
    JoinableThread& operator=(JoinableThread&& o) noexcept;
    ~JoinableThread() { join(); }

    // Waits for the thread's end; nothing once joined.
    void join();
    // Waits at most `limit` for the thread's end; true once it has ended and is joined. On
    // false the thread still runs, and join() or the destructor would wait for it.
    bool join_for(std::chrono::nanoseconds limit);
    bool joinable() const { return joinable_; }

    template <class Body>
    friend JoinableThread start_thread(const char* name, std::size_t stack_bytes, const char* failure, Body body);

private:
    unsigned long handle_ = 0;  // pthread_t
    bool joinable_ = false;
};

// Runs `body` on a new thread named `name` (at most 15 bytes) with `stack_bytes` of stack. A
// thread that cannot be started stops the program with "{failure}: {system message}".
template <class Body>
JoinableThread start_thread(const char* name, std::size_t stack_bytes, const char* failure, Body body) {
    auto owned = std::make_unique<Body>(std::move(body));
    JoinableThread thread;
    thread.handle_ =
        detail::start_thread(name, stack_bytes, false, failure, &detail::run_body<Body>, owned.get());
    thread.joinable_ = true;
    owned.release();  // the thread owns it now
    return thread;
}

// The same, detached: nobody waits for it; it ends by itself or with the process.
template <class Body>
void start_detached_thread(const char* name, std::size_t stack_bytes, const char* failure, Body body) {
    auto owned = std::make_unique<Body>(std::move(body));
    detail::start_thread(name, stack_bytes, true, failure, &detail::run_body<Body>, owned.get());
    owned.release();  // the thread owns it now
}

}  // namespace vesnel
