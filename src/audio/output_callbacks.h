#pragma once
// The two functions every open stream calls on its output stream thread: the data callback,
// which drains the ring into the device buffer, and the error callback. Both allocate nothing,
// take no lock and make no system call.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/output_backend.h"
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

// Output stream thread. Fills all `samples` interleaved samples of `buffer`: ring frames of
// the current generation at the buffer's gain, equilibrium everywhere else. Publishes the play
// cursor at most once and counts at most one underrun.
template <class T, class Consumer>
void output_data_callback(DataCallbackState<T, Consumer>& state, T* buffer, std::size_t samples) {
    SharedOutputState& shared = *state.shared;
    constexpr T silence = equilibrium<T>();
    std::fill(buffer, buffer + samples, silence);
    if (shared.paused.load()) return;
    const float gain = shared.muted.load() ? 0.0f : shared.gain();
    const std::size_t channels = state.channels;
    const std::size_t frames = samples / channels;

    bool recorded = false;
    PlayCursor last;
    RingSlot<T> slot;
    for (std::size_t i = 0; i < frames; ++i) {
        T* out = buffer + i * channels;
        std::uint64_t gen = shared.generation.load();
        do {
            if (!state.consumer.pop(slot)) {
                if (recorded) shared.publish_cursor(last.generation, last.segment, last.frame);
                shared.underruns.fetch_add(1);
                return;
            }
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
        recorded = true;
        last = PlayCursor{slot.generation, slot.segment, slot.frame};
    }
    if (recorded) shared.publish_cursor(last.generation, last.segment, last.frame);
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
    // Output stream thread.
    void error() { output_error_callback(error_); }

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
// two references to `shared`.
OutputPipe make_output_pipe(OutputFormat format, std::size_t channels, std::uint32_t rate,
                            const std::shared_ptr<SharedOutputState>& shared);

}  // namespace vesnel::audio
