#pragma once
// The engine's only way to the sound hardware.
//
// Pull model: once an output is open, the audio layer's own stream thread calls the data
// callback (output_callbacks.h) whenever the device wants samples. The callback drains the
// SampleRing, which the engine thread fills (push_frames below), and publishes the play cursor
// into SharedOutputState. Neither side waits for the other; they meet only in the ring and the
// shared state. The error callback only raises SharedOutputState::device_changed; the engine
// reconnects on its next loop pass.
//
// A stream may keep a long buffer of its own so that it wakes rarely (the PulseAudio one
// does). It then acts on the shared state itself: it stops its device on `paused`, drops what
// it holds on a new `generation` and writes it again on a new gain, so that none of these waits
// for its buffer to play out. The engine calls OutputStream::wake() when it changes them, and
// when the stream asked for frames (`wants_frames`) that the ring now holds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "audio/sample_ring.h"
#include "audio/shared_output_state.h"
#include "common/result.h"
#include "common/stereo_frame.h"

namespace vesnel::audio {

// Device sample type of an open output, in declared order.
enum class OutputFormat { I8, I64, U8, U64, F32, F64, I16, I32, U16, U32 };

using AnyProducer =
    std::variant<RingProducer<std::int8_t>, RingProducer<std::int64_t>, RingProducer<std::uint8_t>,
                 RingProducer<std::uint64_t>, RingProducer<float>, RingProducer<double>,
                 RingProducer<std::int16_t>, RingProducer<std::int32_t>,
                 RingProducer<std::uint16_t>, RingProducer<std::uint32_t>>;

// A running device stream, type-erased. Destroying it stops the stream, ends its thread and
// releases both callbacks' state before the destructor returns.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    // Engine thread; never blocks, allocates nothing. A stream with a buffer of its own looks
    // at the shared state and the ring at once instead of at its next device request; other
    // streams read the shared state for every buffer anyway and ignore it.
    virtual void wake() {}
};

struct OutputHandle {
    OutputFormat format = OutputFormat::F32;
    AnyProducer producer;             // engine thread only
    std::string device_name;          // empty when the layer could not read it
    std::unique_ptr<OutputStream> stream;
    std::size_t channels = 2;         // at least 1
    std::uint32_t sample_rate = 0;    // Hz

    OutputHandle() = default;
    OutputHandle(OutputHandle&&) = default;
    OutputHandle& operator=(OutputHandle&&) = default;
    // The stream goes first, so the callback never outlives the ring's producer side.
    ~OutputHandle() { stream.reset(); }
};

class OutputBackend {
public:
    virtual ~OutputBackend() = default;

    // Engine thread; may block for a server round trip. Opens the system's default output as a
    // running stream fed by a fresh ring of max(rate / 2, 4096) slots. On failure nothing is
    // left open and the error is the text shown to the user.
    virtual Result<OutputHandle> open_default_output(std::shared_ptr<SharedOutputState> shared) = 0;

    // Engine thread; cheap, allocates only the name. The current default device's name;
    // nothing when there is no default device or its name cannot be read. Opens nothing. A
    // sound server that hangs never holds the caller for more than about 200 ms: an answer
    // the server gave earlier stands until it says otherwise, and without one the call gives
    // nothing once that time has passed.
    virtual std::optional<std::string> default_output_name() = 0;
};

// Ring capacity for a device rate: max(rate / 2, 4096).
inline std::size_t ring_capacity_for_rate(std::uint32_t rate) {
    const std::size_t half = rate / 2;
    return half > 4096 ? half : 4096;
}

// Engine thread. Slots that can be pushed into the output's ring now.
std::size_t free_slots(OutputHandle& output);

// Engine thread. True when the output's ring holds any slot the stream has not taken yet.
bool ring_holds_frames(OutputHandle& output);

// Engine thread. Converts `count` frames to the device type (NaN and infinities to 0, clamp to
// -1..1, mono mix on a one-channel device) and pushes them tagged with `generation`, `segment`
// and the frame numbers first_frame, first_frame + 1, ... The caller never pushes more than
// free_slots() returned just before.
void push_frames(OutputHandle& output, std::uint64_t generation, std::uint64_t segment,
                 std::uint64_t first_frame, const StereoFrame* frames, std::size_t count);

}  // namespace vesnel::audio
