/*
 * Wraps PulseAudio's threaded main loop and a context on it, so that the owner thread can block on
 * the server with a deadline. Loop::wait arms a one-shot timer whose callback sets `fired` and
 * signals, so a wait ends either when its predicate becomes true or when the timer fires;
 * Context::settle and Context::run both rely on it. Context::state_changed signals the loop on
 * every state change and calls the ready hook, and it calls the lost hook only once a ready state
 * has been seen. The two queries pass a local result through the callback's data pointer and read
 * it only after run has returned.
 */
#include "audio/pulse_client.h"

namespace vesnel::audio::pulse {

Loop::Loop() : loop_(pa_threaded_mainloop_new()) {}

Loop::~Loop() {
    if (!loop_) return;
    // Only a loop whose start succeeded has a thread to stop; otherwise it is freed without
    // stopping.
    if (started_) pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

bool Loop::start(const char* thread_name) {
    if (!loop_) return false;
    pa_threaded_mainloop_set_name(loop_, thread_name);
    started_ = pa_threaded_mainloop_start(loop_) == 0;
    return started_;
}

pa_mainloop_api* Loop::api() { return pa_threaded_mainloop_get_api(loop_); }
void Loop::lock() { pa_threaded_mainloop_lock(loop_); }
void Loop::unlock() { pa_threaded_mainloop_unlock(loop_); }
void Loop::signal() { pa_threaded_mainloop_signal(loop_, 0); }
void Loop::wait_once() { pa_threaded_mainloop_wait(loop_); }

bool Loop::arm(WaitTimer& timer, std::chrono::milliseconds timeout) {
    timeval at;
    pa_gettimeofday(&at);
    // Milliseconds times 1000 gives microseconds: a 250 ms timeout sets the deadline to now plus
    // 250000 us.
    pa_timeval_add(&at, static_cast<pa_usec_t>(timeout.count()) * 1000);
    timer.event = api()->time_new(
        api(), &at,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            // Runs on the loop thread, which already holds the lock, so it may set the flag and
            // signal without locking.
            auto* t = static_cast<WaitTimer*>(data);
            t->fired = true;
            t->loop->signal();
        },
        &timer);
    return timer.event != nullptr;
}

void Loop::disarm(WaitTimer& timer) { api()->time_free(timer.event); }

bool Context::ready() const { return ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY; }

bool Context::alive() const { return ctx_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_)); }

void Context::on_ready(void (*fn)(void*), void* data) {
    ready_ = fn;
    ready_data_ = data;
}

void Context::on_lost(void (*fn)(void*), void* data) {
    lost_ = fn;
    lost_data_ = data;
}

int Context::begin_connect() {
    // Any earlier context and its callbacks are dropped before a new one is made.
    reset();
    ctx_ = pa_context_new(loop_.api(), "Vesnel");
    if (!ctx_) return PA_ERR_INTERNAL;
    // The state callback is set before connecting, so no state change of the connection is missed.
    pa_context_set_state_callback(ctx_, &Context::state_changed, this);
    // On failure ctx_ stays set and the context's own error code is returned.
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return pa_context_errno(ctx_);
    return PA_OK;
}

int Context::settle(std::chrono::milliseconds timeout) {
    if (!ctx_) return PA_ERR_CONNECTIONREFUSED;
    const bool settled = loop_.wait(
        [this] {
            const pa_context_state_t s = pa_context_get_state(ctx_);
            // A failed or terminated state also ends the wait, so a refused connection returns
            // before the timeout.
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        timeout);
    if (!settled) return PA_ERR_TIMEOUT;
    if (pa_context_get_state(ctx_) != PA_CONTEXT_READY) {
        const int err = pa_context_errno(ctx_);
        // A failure that recorded no error code is reported as a refused connection.
        return err != PA_OK ? err : PA_ERR_CONNECTIONREFUSED;
    }
    return PA_OK;
}

int Context::connect(std::chrono::milliseconds timeout) {
    if (const int err = begin_connect(); err != PA_OK) return err;
    return settle(timeout);
}

int Context::error() const { return ctx_ ? pa_context_errno(ctx_) : PA_ERR_CONNECTIONREFUSED; }

void Context::reset() {
    if (!ctx_) return;
    // The callbacks are cleared first, so the disconnect's state change reaches neither this
    // object nor its hooks.
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    ctx_ = nullptr;
    // Cleared so that a new context failing before it is ready does not count as lost.
    was_ready_ = false;
}

bool Context::run(pa_operation* op, std::chrono::milliseconds timeout) {
    if (!op) return false;
    pa_operation_set_state_callback(
        op, [](pa_operation*, void* loop) { static_cast<Loop*>(loop)->signal(); }, &loop_);
    const bool finished =
        loop_.wait([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !ready(); }, timeout);
    // `finished` can be true through !ready() while the operation still runs; only DONE counts as
    // success.
    const bool done = finished && pa_operation_get_state(op) == PA_OPERATION_DONE;
    // A running operation is cancelled, so its callback cannot later write into the caller's local
    // result.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_set_state_callback(op, nullptr, nullptr);
    pa_operation_unref(op);
    return done;
}

void Context::state_changed(pa_context* c, void* data) {
    auto* self = static_cast<Context*>(data);
    const pa_context_state_t s = pa_context_get_state(c);
    if (s == PA_CONTEXT_READY) {
        self->was_ready_ = true;
        if (self->ready_) self->ready_(self->ready_data_);
    }
    // A failure before the first ready is not a loss; settle reports it instead.
    if (!PA_CONTEXT_IS_GOOD(s) && self->was_ready_ && self->lost_) self->lost_(self->lost_data_);
    self->loop_.signal();
}

std::optional<std::string> default_sink_of(const pa_server_info* info) {
    // An empty name counts as no default sink.
    if (!info || !info->default_sink_name || info->default_sink_name[0] == '\0') return std::nullopt;
    return std::string(info->default_sink_name);
}

std::optional<std::string> query_default_sink(Context& ctx, std::chrono::milliseconds timeout) {
    std::optional<std::string> name;
    auto* op = pa_context_get_server_info(
        ctx.get(),
        [](pa_context*, const pa_server_info* info, void* data) {
            *static_cast<std::optional<std::string>*>(data) = default_sink_of(info);
        },
        &name);
    // `name` is filled in by the callback; it is discarded when the operation did not finish.
    if (!ctx.run(op, timeout)) return std::nullopt;
    return name;
}

std::optional<SinkDetails> query_sink(Context& ctx, const std::string& name, int& err,
                                      std::chrono::milliseconds timeout) {
    struct Answer {
        std::optional<SinkDetails> sink;
    } answer;
    auto* op = pa_context_get_sink_info_by_name(
        ctx.get(), name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* out = static_cast<Answer*>(data);
            // Entries arrive with eol 0; only the first is kept, and the final eol call is
            // ignored.
            if (eol == 0 && info && !out->sink) {
                // A sink with no name is given an empty string.
                out->sink = SinkDetails{info->name ? info->name : "", info->sample_spec, info->channel_map};
            }
        },
        &answer);
    const bool done = ctx.run(op, timeout);
    if (!done || !answer.sink) {
        // A context that is no longer ready reports a terminated connection; otherwise the
        // context's error code is used.
        err = ctx.ready() ? pa_context_errno(ctx.get()) : PA_ERR_CONNECTIONTERMINATED;
        // A finished query with no entry and no error code means there is no such sink.
        if (done && err == PA_OK) err = PA_ERR_NOENTITY;
        return std::nullopt;
    }
    return answer.sink;
}

}  // namespace vesnel::audio::pulse
