#include "audio/output_pulse.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "audio/output_callbacks.h"

namespace vesnel::audio {

namespace {

constexpr const char* kNoDevice = "No audio output device. Connect speakers or headphones.";
constexpr const char* kDeviceGone =
    "The requested device is no longer available. For example, it has been unplugged.";
constexpr const char* kConfigRefused = "The requested stream configuration is not supported by the device.";
constexpr const char* kInvalidArgument =
    "The requested device does not support this capability (invalid argument)";

// Waits on the server: connect, a query, a stream coming up. A dead server fails a connect at
// once; these bound a server that is alive but does not answer.
constexpr auto kConnectTimeout = std::chrono::milliseconds(2000);
constexpr auto kQueryTimeout = std::chrono::milliseconds(1000);
// The device buffer: small, so that what the cursor reports is what is heard.
constexpr pa_usec_t kTargetLatency = 40'000;

std::string backend_error(int err) {
    return std::string("A backend-specific error has occurred: ") + pa_strerror(err);
}

// Turns a failure to reach the server into the user's text: an unreachable server is no device.
std::string connect_error(int err) {
    switch (err) {
        case PA_ERR_ACCESS:
        case PA_ERR_AUTHKEY:
        case PA_ERR_VERSION:
        case PA_ERR_PROTOCOL:
            return backend_error(err);
        default:
            return kNoDevice;
    }
}

// A failure while creating or connecting the playback stream.
std::string stream_error(int err) {
    switch (err) {
        case PA_ERR_NOENTITY:
        case PA_ERR_KILLED:
        case PA_ERR_CONNECTIONTERMINATED:
            return kDeviceGone;
        case PA_ERR_NOTSUPPORTED:
            return kConfigRefused;
        case PA_ERR_INVALID:
            return kInvalidArgument;
        default:
            return backend_error(err);
    }
}

// The ten-type family for a sink's sample format, or the refusal text. Byte-swapped formats
// are played in the native order; the server converts.
Result<std::pair<OutputFormat, pa_sample_format_t>> family_of(pa_sample_format_t f) {
    using P = std::pair<OutputFormat, pa_sample_format_t>;
    switch (f) {
        case PA_SAMPLE_U8: return P{OutputFormat::U8, PA_SAMPLE_U8};
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE: return P{OutputFormat::I16, PA_SAMPLE_S16NE};
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE: return P{OutputFormat::I32, PA_SAMPLE_S32NE};
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE: return P{OutputFormat::F32, PA_SAMPLE_FLOAT32NE};
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return fail("Unsupported device sample format: i24");
        case PA_SAMPLE_ALAW: return fail("Unsupported device sample format: alaw");
        case PA_SAMPLE_ULAW: return fail("Unsupported device sample format: ulaw");
        default: return fail("Unsupported device sample format: unknown");
    }
}

// A threaded main loop. Everything that touches the loop's objects holds its lock; the
// server's callbacks run on its thread with the lock held and signal waiters.
class Loop {
public:
    Loop() : loop_(pa_threaded_mainloop_new()) {}
    ~Loop() {
        if (!loop_) return;
        if (started_) pa_threaded_mainloop_stop(loop_);  // joins the thread
        pa_threaded_mainloop_free(loop_);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    bool start(const char* thread_name) {
        if (!loop_) return false;
        pa_threaded_mainloop_set_name(loop_, thread_name);
        started_ = pa_threaded_mainloop_start(loop_) == 0;
        return started_;
    }
    pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(loop_); }
    void lock() { pa_threaded_mainloop_lock(loop_); }
    void unlock() { pa_threaded_mainloop_unlock(loop_); }
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    // Lock held. Waits until done() or `timeout` has passed; returns done().
    template <class Done>
    bool wait(Done done, std::chrono::milliseconds timeout) {
        if (done()) return true;
        struct Timer {
            Loop* loop;
            bool fired = false;
        } timer{this};
        timeval at;
        pa_gettimeofday(&at);
        pa_timeval_add(&at, static_cast<pa_usec_t>(timeout.count()) * 1000);
        pa_time_event* event = api()->time_new(
            api(), &at,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* t) {
                auto* self = static_cast<Timer*>(t);
                self->fired = true;
                self->loop->signal();
            },
            &timer);
        while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop_);
        api()->time_free(event);
        return done();
    }

private:
    pa_threaded_mainloop* loop_;
    bool started_ = false;
};

// Lock held. A client context on `loop`, connected to the server (PULSE_SERVER or the
// default), or the error code. Never spawns a server.
class Context {
public:
    explicit Context(Loop& loop) : loop_(loop) {}
    ~Context() { reset(); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    pa_context* get() const { return ctx_; }
    bool ready() const { return ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY; }

    // Called once the context has failed after being ready (the server went away).
    void on_lost(void (*fn)(void*), void* data) {
        lost_ = fn;
        lost_data_ = data;
    }

    // 0, or the error code.
    int connect() {
        reset();
        ctx_ = pa_context_new(loop_.api(), "Vesnel");
        if (!ctx_) return PA_ERR_INTERNAL;
        pa_context_set_state_callback(ctx_, &Context::state_changed, this);
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return pa_context_errno(ctx_);
        }
        const bool settled = loop_.wait(
            [this] {
                const pa_context_state_t s = pa_context_get_state(ctx_);
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            },
            kConnectTimeout);
        if (!settled) return PA_ERR_TIMEOUT;
        if (pa_context_get_state(ctx_) != PA_CONTEXT_READY) {
            const int err = pa_context_errno(ctx_);
            return err != PA_OK ? err : PA_ERR_CONNECTIONREFUSED;
        }
        return PA_OK;
    }

    int error() const { return ctx_ ? pa_context_errno(ctx_) : PA_ERR_CONNECTIONREFUSED; }

    void reset() {
        if (!ctx_) return;
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
        pa_context_unref(ctx_);
        ctx_ = nullptr;
        was_ready_ = false;
    }

    // Lock held. Runs an operation to its end or `timeout`; false when it did not finish.
    bool run(pa_operation* op, std::chrono::milliseconds timeout) {
        if (!op) return false;
        pa_operation_set_state_callback(
            op, [](pa_operation*, void* loop) { static_cast<Loop*>(loop)->signal(); }, &loop_);
        const bool finished = loop_.wait(
            [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !ready(); },
            timeout);
        const bool done = finished && pa_operation_get_state(op) == PA_OPERATION_DONE;
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
        return done;
    }

private:
    static void state_changed(pa_context* c, void* data) {
        auto* self = static_cast<Context*>(data);
        const pa_context_state_t s = pa_context_get_state(c);
        if (s == PA_CONTEXT_READY) self->was_ready_ = true;
        if (!PA_CONTEXT_IS_GOOD(s) && self->was_ready_ && self->lost_) self->lost_(self->lost_data_);
        self->loop_.signal();
    }

    Loop& loop_;
    pa_context* ctx_ = nullptr;
    bool was_ready_ = false;
    void (*lost_)(void*) = nullptr;
    void* lost_data_ = nullptr;
};

// Lock held. The server's default sink name; nothing when there is none or no answer.
std::optional<std::string> query_default_sink(Context& ctx) {
    std::optional<std::string> name;
    auto* op = pa_context_get_server_info(
        ctx.get(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* out = static_cast<std::optional<std::string>*>(data);
            if (info && info->default_sink_name && info->default_sink_name[0] != '\0') {
                *out = std::string(info->default_sink_name);
            }
        },
        &name);
    if (!ctx.run(op, kQueryTimeout)) return std::nullopt;
    return name;
}

struct SinkDetails {
    std::string name;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

// Lock held. The named sink's sample spec and channel map; nothing with `err` set on failure.
std::optional<SinkDetails> query_sink(Context& ctx, const std::string& name, int& err) {
    struct Answer {
        std::optional<SinkDetails> sink;
    } answer;
    auto* op = pa_context_get_sink_info_by_name(
        ctx.get(), name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* out = static_cast<Answer*>(data);
            if (eol == 0 && info && !out->sink) {
                out->sink = SinkDetails{info->name ? info->name : "", info->sample_spec, info->channel_map};
            }
        },
        &answer);
    const bool done = ctx.run(op, kQueryTimeout);
    if (!done || !answer.sink) {
        err = ctx.ready() ? pa_context_errno(ctx.get()) : PA_ERR_CONNECTIONTERMINATED;
        if (done && err == PA_OK) err = PA_ERR_NOENTITY;
        return std::nullopt;
    }
    return answer.sink;
}

// One open output: its own main loop thread, context and playback stream. The server's
// write request is answered by the data callback; a stream or context failure after the
// start calls the error callback.
class PulseOutput final : public OutputStream {
public:
    PulseOutput() : ctx_(loop_) {}

    ~PulseOutput() override {
        if (started_) {
            loop_.lock();
            running_ = false;
            if (stream_) {
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_set_write_callback(stream_, nullptr, nullptr);
                pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
            ctx_.reset();
            loop_.unlock();
        }
        // ~Loop (after ~Context, which has nothing left) stops and joins the thread; the
        // callbacks' state goes with callbacks_ once nothing can call them any more.
    }

    // Connects to the server and reads the default sink. Lock not held.
    Result<SinkDetails> find_default_sink() {
        if (!loop_.start("vesnel-output")) return fail(backend_error(PA_ERR_INTERNAL));
        started_ = true;
        Guard lock(loop_);
        ctx_.on_lost(&PulseOutput::lost, this);
        if (const int err = ctx_.connect(); err != PA_OK) return fail(connect_error(err));
        const std::optional<std::string> name = query_default_sink(ctx_);
        if (!name) return fail(ctx_.ready() ? kNoDevice : kDeviceGone);
        int err = PA_OK;
        std::optional<SinkDetails> sink = query_sink(ctx_, *name, err);
        if (!sink) return fail(err == PA_ERR_NOENTITY ? kNoDevice : stream_error(err));
        return std::move(*sink);
    }

    // Opens the playback stream in `format` and waits until it runs. Lock not held.
    Result<void> start(const SinkDetails& sink, pa_sample_format_t format,
                       std::unique_ptr<OutputCallbacks> callbacks) {
        callbacks_ = std::move(callbacks);
        Guard lock(loop_);
        pa_sample_spec spec = sink.spec;
        spec.format = format;
        frame_bytes_ = pa_frame_size(&spec);
        stream_ = pa_stream_new(ctx_.get(), "Vesnel", &spec, &sink.map);
        if (!stream_) return fail(stream_error(ctx_.error()));
        pa_stream_set_state_callback(stream_, &PulseOutput::stream_state, this);
        pa_stream_set_write_callback(stream_, &PulseOutput::write, this);
        pa_stream_set_underflow_callback(
            stream_,
            [](pa_stream*, void* data) { static_cast<PulseOutput*>(data)->server_underflows_.fetch_add(1); },
            this);

        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatency, &spec));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING |
            PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_playback(stream_, sink.name.c_str(), &attr, flags, nullptr, nullptr) < 0) {
            return fail(stream_error(ctx_.error()));
        }
        const bool settled = loop_.wait(
            [this] {
                const pa_stream_state_t s = pa_stream_get_state(stream_);
                return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s) || !ctx_.ready();
            },
            kConnectTimeout);
        if (!settled) return fail(backend_error(PA_ERR_TIMEOUT));
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            return fail(stream_error(ctx_.ready() ? ctx_.error() : PA_ERR_CONNECTIONTERMINATED));
        }
        running_ = true;
        return {};
    }

    // Lock not held. The stream's latency as the server reports it; nothing when unknown.
    std::optional<pa_usec_t> latency() {
        Guard lock(loop_);
        if (!stream_) return std::nullopt;
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream_, &usec, &negative) < 0) return std::nullopt;
        return negative ? 0 : usec;
    }

    std::uint64_t server_underflows() const { return server_underflows_.load(); }

private:
    struct Guard {
        explicit Guard(Loop& l) : loop(l) { loop.lock(); }
        ~Guard() { loop.unlock(); }
        Loop& loop;
    };

    // Loop thread, lock held. Fills exactly what the server asks for.
    static void write(pa_stream* s, std::size_t nbytes, void* data) {
        auto* self = static_cast<PulseOutput*>(data);
        const std::size_t frame = self->frame_bytes_;
        const std::size_t width = self->callbacks_->sample_bytes();
        nbytes -= nbytes % frame;
        while (nbytes > 0) {
            void* buffer = nullptr;
            std::size_t n = nbytes;
            if (pa_stream_begin_write(s, &buffer, &n) < 0 || !buffer) return;
            n -= n % frame;
            if (n == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            self->callbacks_->data(buffer, n / width);
            if (pa_stream_write(s, buffer, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            nbytes -= n;
        }
    }

    static void stream_state(pa_stream* s, void* data) {
        auto* self = static_cast<PulseOutput*>(data);
        if (pa_stream_get_state(s) == PA_STREAM_FAILED && self->running_) self->callbacks_->error();
        self->loop_.signal();
    }

    static void lost(void* data) {
        auto* self = static_cast<PulseOutput*>(data);
        if (self->running_) self->callbacks_->error();
    }

    // Members are destroyed bottom-up: the context, then the loop (joining its thread), then
    // the callbacks.
    std::unique_ptr<OutputCallbacks> callbacks_;
    Loop loop_;
    Context ctx_;
    pa_stream* stream_ = nullptr;  // lock held
    std::size_t frame_bytes_ = 1;
    bool started_ = false;
    bool running_ = false;  // lock held: the open has succeeded and failures are reported
    std::atomic<std::uint64_t> server_underflows_{0};  // atomic, written by the loop thread
};

// The backend: a context of its own on its own loop thread answers default_output_name; it
// is made on first use and again after the server went away.
class PulseBackend final : public OutputBackend {
public:
    Result<OutputHandle> open_default_output(std::shared_ptr<SharedOutputState> shared) override {
        auto output = std::make_unique<PulseOutput>();
        Result<SinkDetails> sink = output->find_default_sink();
        if (!sink) return fail(sink.error());
        if (sink->spec.channels == 0) return fail("Output device reports no channels");
        auto family = family_of(sink->spec.format);
        if (!family) return fail(family.error());
        const auto [format, native] = family.value();

        OutputPipe pipe = make_output_pipe(format, sink->spec.channels, sink->spec.rate, shared);
        if (Result<void> started = output->start(*sink, native, std::move(pipe.callbacks)); !started) {
            return fail(started.error());
        }
        OutputHandle handle;
        handle.format = format;
        handle.producer = std::move(pipe.producer);
        handle.device_name = sink->name;
        handle.stream = std::move(output);
        handle.channels = sink->spec.channels;
        handle.sample_rate = sink->spec.rate;
        return handle;
    }

    std::optional<std::string> default_output_name() override {
        if (!loop_) {
            loop_.emplace();
            if (!loop_->start("vesnel-pa-watch")) {
                loop_.reset();
                return std::nullopt;
            }
            ctx_.emplace(*loop_);
        }
        loop_->lock();
        std::optional<std::string> name;
        if (ctx_->ready() || ctx_->connect() == PA_OK) name = query_default_sink(*ctx_);
        if (!ctx_->ready()) ctx_->reset();
        loop_->unlock();
        return name;
    }

    ~PulseBackend() override {
        if (!loop_) return;
        loop_->lock();
        ctx_.reset();
        loop_->unlock();
    }

private:
    std::optional<Loop> loop_;     // engine thread only (its objects: under its lock)
    std::optional<Context> ctx_;
};

}  // namespace

std::optional<std::uint64_t> output_latency_usec(const OutputHandle& output) {
    auto* pulse = dynamic_cast<PulseOutput*>(output.stream.get());
    if (!pulse) return std::nullopt;
    return pulse->latency();
}

std::optional<std::uint64_t> output_server_underflows(const OutputHandle& output) {
    auto* pulse = dynamic_cast<PulseOutput*>(output.stream.get());
    if (!pulse) return std::nullopt;
    return pulse->server_underflows();
}

std::unique_ptr<OutputBackend> make_pulse_backend() { return std::make_unique<PulseBackend>(); }

}  // namespace vesnel::audio
