#pragma once
// The parts of a PulseAudio client that the backend's output streams and its default-sink
// watch share: a threaded main loop, a context on it, and the two server queries.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <optional>
#include <string>

namespace vesnel::audio::pulse {

// A threaded main loop: a thread of its own, named at start, on which the server's callbacks
// run. The loop belongs to one owner thread (the engine thread), which makes, starts and drops
// it; the loop thread only runs callbacks. Everything that touches the loop's objects holds
// its lock, and the callbacks run with the lock held: they never block, and they may signal
// waiters. The loop thread never takes the lock itself: its callbacks already hold it.
class Loop {
public:
    Loop();   // no thread yet; never blocks
    // Lock not held. Stops the loop thread and joins it: blocks until a callback that runs has
    // returned.
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Owner thread. Starts the loop thread, named `thread_name` (at most 15 bytes); false when
    // it could not be started. Never blocks.
    bool start(const char* thread_name);
    // Owner thread with the lock held, or the loop thread: the loop's event sources.
    pa_mainloop_api* api();
    // Owner thread. Blocks while a callback runs; recursive.
    void lock();
    void unlock();
    // Lock held, any thread (callbacks too). Wakes a wait; never blocks.
    void signal();

    // Owner thread, lock held. Blocks until done() or `timeout` has passed, releasing the lock
    // while it sleeps so that callbacks run; returns done().
    template <class Done>
    bool wait(Done done, std::chrono::milliseconds timeout);

private:
    struct WaitTimer {
        Loop* loop;
        bool fired = false;
        pa_time_event* event = nullptr;
    };
    void wait_once();  // until the next signal
    bool arm(WaitTimer& timer, std::chrono::milliseconds timeout);
    void disarm(WaitTimer& timer);

    pa_threaded_mainloop* loop_;
    bool started_ = false;
};

struct Guard {
    explicit Guard(Loop& l) : loop(l) { loop.lock(); }
    ~Guard() { loop.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Loop& loop;
};

// Lock held. A client context on a loop, connected to the server (PULSE_SERVER or the
// default). Never spawns a server.
class Context {
public:
    explicit Context(Loop& loop) : loop_(loop) {}
    ~Context() { reset(); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    pa_context* get() const { return ctx_; }
    bool ready() const;
    // Connecting, or ready: not failed and not gone.
    bool alive() const;

    // Called on the loop thread: once the context is ready, and once it has failed after
    // being ready (the server went away).
    void on_ready(void (*fn)(void*), void* data);
    void on_lost(void (*fn)(void*), void* data);

    // Starts connecting and returns at once: 0, or the error code.
    int begin_connect();
    // Waits up to `timeout` for a connection begun to settle: 0 when ready, else the error.
    int settle(std::chrono::milliseconds timeout);
    // Both: 0, or the error code (PA_ERR_TIMEOUT when the server did not answer in time).
    int connect(std::chrono::milliseconds timeout);

    int error() const;
    void reset();

    // Runs an operation to its end or `timeout`; false when it did not finish.
    bool run(pa_operation* op, std::chrono::milliseconds timeout);

private:
    static void state_changed(pa_context* c, void* data);

    Loop& loop_;
    pa_context* ctx_ = nullptr;
    bool was_ready_ = false;
    void (*ready_)(void*) = nullptr;
    void* ready_data_ = nullptr;
    void (*lost_)(void*) = nullptr;
    void* lost_data_ = nullptr;
};

struct SinkDetails {
    std::string name;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

// Lock held. The server's default sink name; nothing when there is none or no answer in time.
std::optional<std::string> query_default_sink(Context& ctx, std::chrono::milliseconds timeout);

// Lock held. The named sink's sample spec and channel map; nothing with `err` set on failure.
std::optional<SinkDetails> query_sink(Context& ctx, const std::string& name, int& err,
                                      std::chrono::milliseconds timeout);

// The server's default sink name out of its info; nothing when it names none.
std::optional<std::string> default_sink_of(const pa_server_info* info);

// ---- template ---------------------------------------------------------------------------------

template <class Done>
bool Loop::wait(Done done, std::chrono::milliseconds timeout) {
    if (done()) return true;
    WaitTimer timer{this};
    if (!arm(timer, timeout)) return done();
    while (!done() && !timer.fired) wait_once();
    disarm(timer);
    return done();
}

}  // namespace vesnel::audio::pulse
