#pragma once
// The two functions every open stream calls on its output stream thread: the data callback,
// which drains the ring into the device buffer, and the error callback. Both allocate nothing,
// take no lock and make no system call.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/output_backend.h"
#include "audio/played_runs.h"
#include "audio/sample_convert.h"
#include "audio/sample_ring.h"
#include "audio/shared_output_state.h"

namespace vesnel::audio {

// Owned by the stream; output callback only. Consumer is a parameter only so that tests can
// land a flush between a pop and the end of its frame.
template <class T, class Consumer = RingConsumer<T>>
struct DataCallbackState {
    Consumer consumer;
    std::shared_ptr<SharedOutputState> shared;
    std::size_t channels = 2;  // at least 1
};

struct ErrorCallbackState {
    std::shared_ptr<SharedOutputState> shared;
};

// Output stream thread. Writes ring frames of the current generation into the first frames of
// `buffer` (already at equilibrium) at `gain`, dropping stale slots, until `frames` are done or
// the ring runs dry. Calls played(i, slot) for every frame i recorded as played; a frame that
// a flush landed on stays silent and is not recorded. Returns the frames it got through,
// silenced ones included: less than `frames` only when the ring ran dry.
template <class T, class Consumer, class Played>
std::size_t take_from_ring(DataCallbackState<T, Consumer>& state, T* buffer, std::size_t frames, float gain,
                           Played&& played) {
    SharedOutputState& shared = *state.shared;
    constexpr T silence = equilibrium<T>();
    const std::size_t channels = state.channels;
    RingSlot<T> slot;
    for (std::size_t i = 0; i < frames; ++i) {
        T* out = buffer + i * channels;
        std::uint64_t gen = shared.generation.load();
        do {
            if (!state.consumer.pop(slot)) return i;
        } while (slot.generation < gen);
        // A newer slot can only come from a flush that landed after the load above: it is
        // current, and its generation is the one a later flush must change.
        gen = slot.generation;
        out[0] = sample_from_float<T>(sample_to_float(slot.samples[0]) * gain);
        if (channels > 1) out[1] = sample_from_float<T>(sample_to_float(slot.samples[1]) * gain);
        if (shared.generation.load() != gen) {
            out[0] = silence;
            if (channels > 1) out[1] = silence;
            continue;
        }
        played(i, slot);
    }
    return frames;
}

// Output stream thread. Fills all `samples` interleaved samples of `buffer`: ring frames of
// the current generation at the buffer's gain, equilibrium everywhere else. Publishes the play
// cursor at most once and counts at most one underrun.
template <class T, class Consumer>
void output_data_callback(DataCallbackState<T, Consumer>& state, T* buffer, std::size_t samples) {
    SharedOutputState& shared = *state.shared;
    std::fill(buffer, buffer + samples, equilibrium<T>());
    if (shared.paused.load()) return;
    const float gain = shared.muted.load() ? 0.0f : shared.gain();
    const std::size_t frames = samples / state.channels;

    bool recorded = false;
    PlayCursor last;
    const std::size_t done = take_from_ring(state, buffer, frames, gain, [&](std::size_t, const RingSlot<T>& s) {
        recorded = true;
        last = PlayCursor{s.generation, s.segment, s.frame};
    });
    if (recorded) shared.publish_cursor(last.generation, last.segment, last.frame);
    if (done < frames) shared.underruns.fetch_add(1);
}

// Output stream thread. Any stream failure: raise device_changed; the engine reconnects.
void output_error_callback(ErrorCallbackState& state);

// Both callbacks of one stream with their state, the sample type erased, so that every
// device path shares one route from "device format" to "handle + callback".
class OutputCallbacks {
public:
    virtual ~OutputCallbacks() = default;
    // Bytes of one sample of the stream's type.
    virtual std::size_t sample_bytes() const = 0;
    // Output stream thread. `buffer` holds `samples` samples of the stream's type, aligned
    // for it; the data callback fills them all.
    virtual void data(void* buffer, std::size_t samples) = 0;
    // Output stream thread. Any stream failure.
    void error() { output_error_callback(error_); }

    // For a stream that keeps a long buffer of its own and so takes what the ring holds
    // instead of a full buffer; it publishes the cursor itself, by what it hears (played_runs.h).
    // Output stream thread. Writes up to `frames` frames of `buffer` from the ring at the
    // current gain, and nothing at all while paused; notes each played frame in `runs` at
    // device frame first + i and keeps the ring's samples for reapply(). The frames written:
    // fewer than asked when the ring ran short. Counts no underrun.
    virtual std::size_t take(void* buffer, std::size_t frames, std::uint64_t first, PlayedRuns& runs) = 0;
    // Output stream thread. Writes device frames first .. first + frames - 1 again as take()
    // wrote them, at the gain current now; they must be among the last history_frames() taken.
    virtual void reapply(void* buffer, std::uint64_t first, std::size_t frames) = 0;
    virtual std::size_t history_frames() const = 0;
    // Any thread. Sets `frames` frames of `buffer` to the type's equilibrium.
    virtual void silence(void* buffer, std::size_t frames) const = 0;
    // Output stream thread. Drops the stale slots at the front of the ring; true when a slot
    // of the current generation follows them.
    virtual bool has_current_frames() = 0;
    // The state both callbacks share with the engine.
    SharedOutputState& shared() const { return *error_.shared; }

protected:
    explicit OutputCallbacks(std::shared_ptr<SharedOutputState> shared) : error_{std::move(shared)} {}

private:
    ErrorCallbackState error_;
};

// A fresh ring for one output and the callbacks that drain it.
struct OutputPipe {
    AnyProducer producer;                        // goes into the OutputHandle
    std::unique_ptr<OutputCallbacks> callbacks;  // goes into the stream
};

// Engine thread; allocates. A ring of ring_capacity_for_rate(rate) slots of the format's
// sample type, its producer, and callbacks holding the consumer, `channels` (at least 1) and
// two references to `shared`, with room to reapply the gain to the last `history` frames that
// take() wrote (0 for a device that only uses data()).
OutputPipe make_output_pipe(OutputFormat format, std::size_t channels, std::uint32_t rate,
                            const std::shared_ptr<SharedOutputState>& shared, std::size_t history = 0);

}  // namespace vesnel::audio
