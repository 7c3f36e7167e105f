#include "audio/output_pulse.h"

#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "audio/output_callbacks.h"
#include "audio/played_runs.h"
#include "audio/pulse_client.h"

namespace vesnel::audio {

using pulse::Context;
using pulse::Guard;
using pulse::Loop;
using pulse::SinkDetails;

namespace {

constexpr const char* kNoDevice = "No audio output device. Connect speakers or headphones.";
constexpr const char* kDeviceGone =
    "The requested device is no longer available. For example, it has been unplugged.";
constexpr const char* kConfigRefused = "The requested stream configuration is not supported by the device.";
constexpr const char* kInvalidArgument =
    "The requested device does not support this capability (invalid argument)";

// Waits of an open: connect, a query, the stream coming up. A dead server fails a connect at
// once; these bound a server that is alive but does not answer.
constexpr auto kConnectTimeout = std::chrono::milliseconds(2000);
constexpr auto kQueryTimeout = std::chrono::milliseconds(1000);
// The longest default_output_name waits for a server: only when it has no answer yet.
constexpr auto kWatchWait = std::chrono::milliseconds(150);

// The stream's buffer in the server. Long, so that the loop thread wakes a few times a second
// and a busy machine has a second of slack; pause, jumps and gain changes do not wait for it
// (cork, flush and rewrite below). It starts playing as soon as this much is queued after a
// flush or a gap.
constexpr pa_usec_t kBufferLength = 1'000'000;
constexpr pa_usec_t kRequestSize = 250'000;
constexpr pa_usec_t kStartLevel = 20'000;
// The ring ran short while the server held less than this: the frames came late.
constexpr pa_usec_t kLowWater = 100'000;
// Silence ahead of a stream's first frames.
constexpr pa_usec_t kLeadIn = 50'000;
// A new gain is written over what is queued from this far behind what is heard now.
constexpr pa_usec_t kRewriteMargin = 30'000;
// Frames whose ring samples are kept for such a rewrite: the buffer plus the sink's own.
constexpr std::uint64_t kHistorySeconds = 2;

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

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void forget(pa_operation* op) {
    if (op) pa_operation_unref(op);
}

// One open output: its own main loop thread, context and playback stream, and a wake-up
// descriptor the engine writes to. The loop thread keeps the server's buffer topped up from
// the ring and acts on the shared state (cork on pause, flush on a new generation, rewrite on a
// new gain); it publishes the play cursor by what the server says is heard. Everything below
// "lock held" is the loop thread's, or the opening engine thread's before the stream runs.
class PulseOutput final : public OutputStream {
public:
    PulseOutput() : ctx_(loop_), wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

    ~PulseOutput() override {
        if (started_) {
            loop_.lock();
            running_ = false;
            if (wake_event_) loop_.api()->io_free(wake_event_);
            if (boundary_timer_) loop_.api()->time_free(boundary_timer_);
            if (stream_) {
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_set_write_callback(stream_, nullptr, nullptr);
                pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
                pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
            ctx_.reset();
            loop_.unlock();
        }
        // ~Loop (after ~Context, which has nothing left) stops and joins the thread; the
        // callbacks' state goes with callbacks_ once nothing can call them any more.
        if (wake_fd_ >= 0) close(wake_fd_);
    }

    // Connects to the server and reads the default sink. Lock not held.
    Result<SinkDetails> find_default_sink() {
        if (wake_fd_ < 0 || !loop_.start("rovu-output")) return fail(backend_error(PA_ERR_INTERNAL));
        started_ = true;
        Guard lock(loop_);
        ctx_.on_lost(&PulseOutput::lost, this);
        if (const int err = ctx_.connect(kConnectTimeout); err != PA_OK) return fail(connect_error(err));
        const std::optional<std::string> name = pulse::query_default_sink(ctx_, kQueryTimeout);
        if (!name) return fail(ctx_.ready() ? kNoDevice : kDeviceGone);
        int err = PA_OK;
        std::optional<SinkDetails> sink = pulse::query_sink(ctx_, *name, err, kQueryTimeout);
        if (!sink) return fail(err == PA_ERR_NOENTITY ? kNoDevice : stream_error(err));
        return std::move(*sink);
    }

    // Opens the playback stream in `format`, corked while the shared state says paused, and
    // waits until it runs. Lock not held.
    Result<void> start(const SinkDetails& sink, pa_sample_format_t format, std::unique_ptr<OutputCallbacks> callbacks) {
        callbacks_ = std::move(callbacks);
        Guard lock(loop_);
        pa_sample_spec spec = sink.spec;
        spec.format = format;
        spec_ = spec;
        frame_bytes_ = pa_frame_size(&spec);
        stream_ = pa_stream_new(ctx_.get(), "Vesnel", &spec, &sink.map);
        if (!stream_) return fail(stream_error(ctx_.error()));
        pa_stream_set_state_callback(stream_, &PulseOutput::stream_state, this);
        pa_stream_set_write_callback(
            stream_, [](pa_stream*, std::size_t, void* self) { static_cast<PulseOutput*>(self)->service(); }, this);
        pa_stream_set_latency_update_callback(stream_, &PulseOutput::latency_updated, this);
        pa_stream_set_underflow_callback(
            stream_, [](pa_stream*, void* self) { static_cast<PulseOutput*>(self)->gap_ = true; }, this);

        const SharedOutputState& shared = callbacks_->shared();
        generation_ = shared.generation.load();
        gain_bits_ = shared.gain_bits.load();
        muted_ = shared.muted.load();
        corked_ = shared.paused.load();

        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferLength, &spec));
        attr.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(kStartLevel, &spec));
        attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestSize, &spec));
        attr.fragsize = static_cast<std::uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_DONT_MOVE);
        if (corked_) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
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
        wake_event_ = loop_.api()->io_new(loop_.api(), wake_fd_, PA_IO_EVENT_INPUT, &PulseOutput::woken, this);
        if (!wake_event_) return fail(backend_error(PA_ERR_INTERNAL));
        running_ = true;
        service();
        return {};
    }

    void wake() override {
        const std::uint64_t one = 1;
        // A full counter (never in practice) already means "look".
        [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
    }

    // Lock not held. How long until what was written last is heard; nothing when unknown.
    std::optional<pa_usec_t> latency() {
        Guard lock(loop_);
        if (!stream_) return std::nullopt;
        const std::optional<std::uint64_t> frames = queued_frames();
        if (!frames) return std::nullopt;
        return pa_bytes_to_usec(*frames * frame_bytes_, &spec_);
    }

    std::uint64_t server_underflows() const { return server_underflows_.load(); }

private:
    static void woken(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* data) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t n = read(fd, &count, sizeof count);
        static_cast<PulseOutput*>(data)->service();
    }

    static void latency_updated(pa_stream*, void* data) {
        auto* self = static_cast<PulseOutput*>(data);
        if (!self->running_) return;
        if (self->regain_) self->rewrite_queued();
        self->publish_heard();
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

    // Lock held. Acts on what changed in the shared state, tops the server's buffer up and
    // publishes what is heard now.
    void service() {
        if (!running_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        SharedOutputState& shared = callbacks_->shared();
        const std::uint64_t generation = shared.generation.load();
        bool flushed = false;
        if (generation != generation_) {
            // What the server holds is stale: drop it, and the ring's stale slots with it, so
            // that the engine can push the new frames at once.
            generation_ = generation;
            if (written_ > flushed_at_) forget(pa_stream_flush(stream_, nullptr, nullptr));
            flushed_at_ = written_;
            late_ = false;
            gap_ = false;
            priming_ = true;
            flushed = true;
            callbacks_->has_current_frames();
        }
        const std::uint32_t gain = shared.gain_bits.load();
        const bool muted = shared.muted.load();
        if (gain != gain_bits_ || muted != muted_) {
            gain_bits_ = gain;
            muted_ = muted;
            // After a flush the server holds nothing written at the old gain.
            regain_ = !flushed;
        }
        if (regain_) rewrite_queued();
        // Frames go in before a resume, so that the server never starts on an empty queue.
        const bool paused = shared.paused.load();
        if (!paused) top_up(shared);
        if (paused != corked_) {
            corked_ = paused;
            forget(pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr));
            late_ = false;
        }
        publish_heard();
    }

    // Lock held. Writes what the ring holds, up to what the server has room for. When the
    // ring ran short it asks the engine for a wake-up once more frames are pushed.
    void top_up(SharedOutputState& shared) {
        if (!started_playing_ && callbacks_->has_current_frames()) write_lead_in();
        for (int look = 0; look < 2; ++look) {
            const std::size_t writable = pa_stream_writable_size(stream_);
            if (writable == static_cast<std::size_t>(-1)) return;
            std::size_t room = writable / frame_bytes_;
            bool short_of_frames = false;
            while (room > 0) {
                void* buffer = nullptr;
                std::size_t bytes = room * frame_bytes_;
                if (pa_stream_begin_write(stream_, &buffer, &bytes) < 0 || !buffer) return;
                const std::size_t frames = std::min(room, bytes / frame_bytes_);
                const std::size_t got = frames > 0 ? callbacks_->take(buffer, frames, written_, runs_) : 0;
                if (got == 0) {
                    pa_stream_cancel_write(stream_);
                    short_of_frames = frames > 0;
                    break;
                }
                if (pa_stream_write(stream_, buffer, got * frame_bytes_, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
                written_ += got;
                room -= got;
                frames_came();
                if (got < frames) {
                    short_of_frames = true;
                    break;
                }
            }
            const std::optional<std::uint64_t> queued = queued_frames();
            if (queued && *queued >= usec_to_frames(kLowWater)) priming_ = false;
            if (!short_of_frames || shared.paused.load()) return;
            if (!priming_ && (!queued || *queued < usec_to_frames(kLowWater))) late_ = true;
            shared.wants_frames.store(true);
            // The engine may have pushed between take() and the store: look once more.
            if (!callbacks_->has_current_frames()) return;
            shared.wants_frames.store(false);
        }
    }

    // Lock held. A stream's very first frames can be cut short by the server when another
    // client keeps the sink at a lower latency than ours asks for: give it silence to cut.
    void write_lead_in() {
        started_playing_ = true;
        for (std::uint64_t left = usec_to_frames(kLeadIn); left > 0;) {
            void* buffer = nullptr;
            std::size_t bytes = left * frame_bytes_;
            if (pa_stream_begin_write(stream_, &buffer, &bytes) < 0 || !buffer) return;
            const std::size_t frames = std::min<std::uint64_t>(left, bytes / frame_bytes_);
            callbacks_->silence(buffer, frames);
            if (pa_stream_write(stream_, buffer, frames * frame_bytes_, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            written_ += frames;
            left -= frames;
        }
        flushed_at_ = written_;  // nothing to write again at another gain
    }

    // Lock held. Frames were written: a shortage or a server gap before them was a real one,
    // not the end of the music.
    void frames_came() {
        if (late_) callbacks_->shared().underruns.fetch_add(1);
        if (gap_) server_underflows_.fetch_add(1);
        late_ = false;
        gap_ = false;
    }

    // Lock held. Writes the queued frames again at the new gain, from a little behind what is
    // heard now, so that a volume change does not wait for the buffer to play out. While the
    // server's latency is not known (just after a flush) it stays due.
    void rewrite_queued() {
        const std::optional<std::uint64_t> queued = queued_frames();
        if (!queued) return;
        regain_ = false;
        const std::uint64_t heard = written_ - std::min(*queued, written_);
        std::uint64_t from = std::max(heard + usec_to_frames(kRewriteMargin), flushed_at_);
        const std::uint64_t kept = callbacks_->history_frames();
        if (written_ > kept) from = std::max(from, written_ - kept);
        if (from >= written_) return;
        std::int64_t offset = -static_cast<std::int64_t>((written_ - from) * frame_bytes_);
        for (std::uint64_t at = from; at < written_;) {
            void* buffer = nullptr;
            std::size_t bytes = (written_ - at) * frame_bytes_;
            if (pa_stream_begin_write(stream_, &buffer, &bytes) < 0 || !buffer) return;
            const std::size_t frames = std::min<std::uint64_t>(written_ - at, bytes / frame_bytes_);
            if (frames == 0) {
                pa_stream_cancel_write(stream_);
                return;
            }
            callbacks_->reapply(buffer, at, frames);
            if (pa_stream_write(stream_, buffer, frames * frame_bytes_, nullptr, offset, PA_SEEK_RELATIVE) < 0) return;
            offset = 0;
            at += frames;
        }
    }

    // Lock held. Publishes the frame heard now, with the frames of its segment queued behind
    // it, and wakes again when a later segment starts to be heard.
    void publish_heard() {
        if (!running_) return;
        const std::optional<Queue> queue = queued();
        if (!queue) return;
        const std::uint64_t heard = written_ - std::min(queue->frames, written_);
        if (heard > 0) runs_.forget_before(heard - 1);
        const std::optional<PlayedRuns::Found> found = heard > 0 ? runs_.at(heard - 1) : std::nullopt;
        if (found) {
            // A stream whose queue ran empty gets the same report again while the sink plays
            // what it took: no news, which must not hold the cursor back.
            const std::uint64_t ahead = queue->moving ? found->ahead : 0;
            if (!(found->cursor == published_ && ahead == published_ahead_)) {
                published_ = found->cursor;
                published_ahead_ = ahead;
                callbacks_->shared().publish_heard(found->cursor, steady_ns(), ahead);
            }
        }
        // Look again when the next run (a later segment, or the first one after the lead-in)
        // starts to be heard, so that the cursor names it on time.
        const std::optional<std::uint64_t> next = found ? found->next_run : runs_.next_start(heard);
        if (!queue->moving || !next || *next < heard) return;
        const pa_usec_t in = std::max<pa_usec_t>(pa_bytes_to_usec((*next - heard + 1) * frame_bytes_, &spec_), 1000);
        const pa_usec_t at = pa_rtclock_now() + in;
        if (boundary_timer_) {
            pa_context_rttime_restart(ctx_.get(), boundary_timer_, at);
        } else {
            boundary_timer_ = pa_context_rttime_new(
                ctx_.get(), at,
                [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
                    static_cast<PulseOutput*>(self)->publish_heard();
                },
                this);
        }
    }

    struct Queue {
        std::uint64_t frames = 0;  // written but not yet heard
        bool moving = false;       // being heard now, at the device's rate
    };

    // Lock held. What is queued, from the server's last timing report carried forward while
    // the sink plays; nothing while it is not known, as just after a flush. The sink also
    // plays on what it took from a stream whose queue has run empty, which the server reports
    // as not playing. (The library's own latency runs on from the connection while a stream
    // starts corked, so it is not used.)
    std::optional<Queue> queued() {
        const pa_timing_info* t = pa_stream_get_timing_info(stream_);
        if (!t || t->write_index_corrupt || t->read_index_corrupt) return std::nullopt;
        Queue q;
        q.moving = !corked_ && (t->playing || t->read_index >= t->write_index);
        // Corking makes the server take back what the sink held of ours (a sink that cannot
        // rewind plays it out first): then everything read has been heard, and the sink's
        // latency is none of ours.
        const bool taken_back = corked_ && !t->playing;
        std::int64_t heard = t->read_index;
        if (!taken_back) heard -= static_cast<std::int64_t>(pa_usec_to_bytes(t->sink_usec, &spec_));
        if (q.moving) {
            const pa_usec_t since = t->transport_usec + pa_timeval_age(&t->timestamp);
            heard += static_cast<std::int64_t>(pa_usec_to_bytes(since, &spec_));
        }
        const std::int64_t left = t->write_index - std::max<std::int64_t>(heard, 0);
        q.frames = left > 0 ? static_cast<std::uint64_t>(left) / frame_bytes_ : 0;
        if (q.frames == 0) q.moving = false;
        return q;
    }

    std::optional<std::uint64_t> queued_frames() {
        const std::optional<Queue> q = queued();
        if (!q) return std::nullopt;
        return q->frames;
    }

    std::uint64_t usec_to_frames(pa_usec_t usec) const { return pa_usec_to_bytes(usec, &spec_) / frame_bytes_; }

    // Members are destroyed bottom-up: the context, then the loop (joining its thread), then
    // the callbacks.
    std::unique_ptr<OutputCallbacks> callbacks_;
    Loop loop_;
    Context ctx_;
    const int wake_fd_;  // written by the engine (wake), read by the loop thread

    // ---- lock held ------------------------------------------------------------------------
    pa_stream* stream_ = nullptr;
    pa_io_event* wake_event_ = nullptr;
    pa_time_event* boundary_timer_ = nullptr;
    pa_sample_spec spec_{};
    std::size_t frame_bytes_ = 1;
    bool started_ = false;
    bool running_ = false;  // the open has succeeded and failures are reported
    PlayedRuns runs_;
    PlayCursor published_;  // the cursor as last published, and its frames ahead
    std::uint64_t published_ahead_ = 0;
    std::uint64_t written_ = 0;     // device frames written since the stream started
    std::uint64_t flushed_at_ = 0;  // written_ at the last flush: the server dropped the rest
    std::uint64_t generation_ = 0;  // the shared state as last acted on
    std::uint32_t gain_bits_ = 0;
    bool muted_ = false;
    bool corked_ = true;
    bool started_playing_ = false;  // the lead-in is written
    bool regain_ = false;  // the gain changed and the queued frames are still at the old one
    bool priming_ = true;  // since the last flush the server never held kLowWater
    bool late_ = false;    // the ring ran short with the server nearly empty
    bool gap_ = false;     // the server ran out of our data

    // Atomic, written by the loop thread.
    std::atomic<std::uint64_t> server_underflows_{0};
};

// Answers default_output_name from a context of its own on its own loop thread
// ("rovu-pa-watch"), subscribed to the server's changes: the server tells it when the
// default sink changes and it asks for the new name at once, so the engine's question is
// answered from what the server said last, without a round trip. Only while it has no answer
// yet (connecting, or a change just announced) does the question wait, at most kWatchWait.
class DefaultSinkWatch {
public:
    ~DefaultSinkWatch() {
        if (!loop_) return;
        Guard lock(*loop_);
        ctx_.reset();
    }

    // Engine thread. Starts connecting when there is no live context; returns at once.
    void begin() {
        if (!loop_) {
            loop_.emplace();
            if (!loop_->start("rovu-pa-watch")) {
                loop_.reset();
                return;
            }
            ctx_.emplace(*loop_);
        }
        Guard lock(*loop_);
        connect_if_gone();
    }

    // Engine thread. The default sink's name as the server last told it; nothing when there is
    // none, no server, or no answer within kWatchWait.
    std::optional<std::string> name() {
        begin();
        if (!loop_) return std::nullopt;
        Guard lock(*loop_);
        loop_->wait([this] { return !ctx_->alive() || (ctx_->ready() && known_ && !asking_); }, kWatchWait);
        if (!ctx_->alive()) {
            ctx_->reset();
            return std::nullopt;
        }
        return known_ ? name_ : std::nullopt;
    }

private:
    // Lock held.
    void connect_if_gone() {
        if (ctx_->alive()) return;
        known_ = false;
        asking_ = false;
        ctx_->on_ready(&DefaultSinkWatch::ready, this);
        if (ctx_->begin_connect() != PA_OK) ctx_->reset();
    }

    // Loop thread, lock held.
    static void ready(void* data) {
        auto* self = static_cast<DefaultSinkWatch*>(data);
        pa_context* c = self->ctx_->get();
        pa_context_set_subscribe_callback(
            c,
            [](pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* data) {
                if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER) {
                    static_cast<DefaultSinkWatch*>(data)->ask();
                }
            },
            self);
        forget(pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
        self->ask();
    }

    // Loop thread, lock held.
    void ask() {
        asking_ = true;
        forget(pa_context_get_server_info(
            ctx_->get(),
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* self = static_cast<DefaultSinkWatch*>(data);
                self->name_ = pulse::default_sink_of(info);
                self->known_ = true;
                self->asking_ = false;
                self->loop_->signal();
            },
            this));
    }

    std::optional<Loop> loop_;  // engine thread only; its objects below: under its lock
    std::optional<Context> ctx_;
    std::optional<std::string> name_;
    bool known_ = false;   // name_ is an answer of the current context
    bool asking_ = false;  // a question is on its way to the server
};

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

        OutputPipe pipe = make_output_pipe(format, sink->spec.channels, sink->spec.rate, shared,
                                           static_cast<std::size_t>(sink->spec.rate * kHistorySeconds));
        if (Result<void> started = output->start(*sink, native, std::move(pipe.callbacks)); !started) {
            return fail(started.error());
        }
        // The first device check then finds the watch connected.
        watch_.begin();
        OutputHandle handle;
        handle.format = format;
        handle.producer = std::move(pipe.producer);
        handle.device_name = sink->name;
        handle.stream = std::move(output);
        handle.channels = sink->spec.channels;
        handle.sample_rate = sink->spec.rate;
        return handle;
    }

    std::optional<std::string> default_output_name() override { return watch_.name(); }

private:
    DefaultSinkWatch watch_;  // engine thread only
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
