/*
 * Builds the typed callbacks that drain one output's ring. make_output_pipe picks the sample type
 * from the format and makes a ring sized for the rate, then gives its producer to the engine and
 * its consumer to a TypedCallbacks object. That object routes data() to the shared data callback.
 * For long-buffer streams, take() writes from the ring and keeps each frame's raw samples in a
 * history so that reapply() can rewrite them at a new gain. The error callback only raises
 * device_changed.
 */
#include "audio/output_callbacks.h"

#include <utility>
#include <vector>

namespace vesnel::audio {

void output_error_callback(ErrorCallbackState& state) {
    state.shared->device_changed.store(true);
}

namespace {

template <class T>
class TypedCallbacks final : public OutputCallbacks {
public:
    TypedCallbacks(RingConsumer<T> consumer, const std::shared_ptr<SharedOutputState>& shared, std::size_t channels,
                   std::size_t history)
        : OutputCallbacks(shared),
          data_{std::move(consumer), shared, channels},
          history_(2 * history, equilibrium<T>()) {}

    std::size_t sample_bytes() const override { return sizeof(T); }
    void data(void* buffer, std::size_t samples) override {
        output_data_callback(data_, static_cast<T*>(buffer), samples);
    }

    std::size_t take(void* buffer, std::size_t frames, std::uint64_t first, PlayedRuns& runs) override {
        SharedOutputState& shared = *data_.shared;
        // While paused nothing is written, not even equilibrium, and no slot is popped, so the
        // ring keeps its frames.
        if (shared.paused.load()) return 0;
        T* out = static_cast<T*>(buffer);
        const std::size_t channels = data_.channels;
        std::fill(out, out + frames * channels, equilibrium<T>());
        const float gain = shared.muted.load() ? 0.0f : shared.gain();
        const std::size_t kept = history_frames();
        // History is indexed by device frame modulo its size: with 1000 kept and first 2500, the
        // frame at i = 700 lands at 500 + 700 wrapped to 200, the same as 3200 mod 1000.
        const std::size_t base = kept > 0 ? first % kept : 0;
        return take_from_ring(data_, out, frames, gain, [&](std::size_t i, const RingSlot<T>& s) {
            runs.note(first + i, PlayCursor{s.generation, s.segment, s.frame});
            if (kept == 0) return;
            // The ring's samples are kept before gain, so reapply() can scale them by whatever
            // gain is current later.
            T* keep = history_.data() + 2 * wrap(base + i, kept);
            keep[0] = s.samples[0];
            keep[1] = s.samples[1];
        });
    }

    void reapply(void* buffer, std::uint64_t first, std::size_t frames) override {
        SharedOutputState& shared = *data_.shared;
        const float gain = shared.muted.load() ? 0.0f : shared.gain();
        T* out = static_cast<T*>(buffer);
        const std::size_t channels = data_.channels;
        std::fill(out, out + frames * channels, equilibrium<T>());
        const std::size_t kept = history_frames();
        if (kept == 0) return;
        const std::size_t base = first % kept;
        for (std::size_t i = 0; i < frames; ++i) {
            const T* keep = history_.data() + 2 * wrap(base + i, kept);
            out[i * channels] = sample_from_float<T>(sample_to_float(keep[0]) * gain);
            if (channels > 1) out[i * channels + 1] = sample_from_float<T>(sample_to_float(keep[1]) * gain);
        }
    }

    std::size_t history_frames() const override { return history_.size() / 2; }

    void silence(void* buffer, std::size_t frames) const override {
        T* out = static_cast<T*>(buffer);
        std::fill(out, out + frames * data_.channels, equilibrium<T>());
    }

    bool has_current_frames() override {
        RingSlot<T> stale;
        // Slots older than the current generation are popped and dropped until a current one is at
        // the front or the ring is empty; the current slot stays in the ring for the next read.
        const std::uint64_t gen = data_.shared->generation.load();
        for (;;) {
            const RingSlot<T>* front = data_.consumer.front();
            if (!front) return false;
            if (front->generation >= gen) return true;
            data_.consumer.pop(stale);
        }
    }

private:
    // A position in the history; `at` is less than 2 * size when asked for at most `size` frames.
    static std::size_t wrap(std::size_t at, std::size_t size) {
        while (at >= size) at -= size;
        return at;
    }

    DataCallbackState<T> data_;
    // Output callback only: the ring's two samples of each device frame take() wrote, by
    // device frame modulo its size. A frame a flush silenced keeps an older frame's samples;
    // it comes before the flush and is never reapplied.
    std::vector<T> history_;
};

}  // namespace

OutputPipe make_output_pipe(OutputFormat format, std::size_t channels, std::uint32_t rate,
                            const std::shared_ptr<SharedOutputState>& shared, std::size_t history) {
    // visit_format calls the lambda with the sample type of `format`. A channel count of 0 is
    // raised to 1 so that the data callback's samples / channels never divides by zero.
    return visit_format(format, [&]<class T>(std::type_identity<T>) {
        auto [producer, consumer] = new_sample_ring<T>(ring_capacity_for_rate(rate));
        return OutputPipe{AnyProducer(std::move(producer)),
                          std::make_unique<TypedCallbacks<T>>(std::move(consumer), shared,
                                                              channels > 0 ? channels : 1, history)};
    });
}

}  // namespace vesnel::audio
