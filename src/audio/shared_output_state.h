#pragma once
// The engine's meeting point with the output callbacks: independent atomics, plus a play
// cursor under a sequence lock. One instance lives for the engine's whole run and is shared
// with every output it opens.
//
// The play cursor names the last frame heard. A device that hands its buffers straight to the
// speaker publishes it once per buffer as it fills it. A stream that keeps a long buffer of its
// own (the PulseAudio one) publishes the frame heard now together with how many frames of the
// same segment it has queued behind it; readers carry such a cursor forward by the time passed,
// one frame per 1/rate, never past those frames.

#include <atomic>
#include <bit>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vesnel::audio {

struct PlayCursor {
    std::uint64_t generation = 0;
    std::uint64_t segment = 0;
    std::uint64_t frame = 0;
    friend bool operator==(const PlayCursor&, const PlayCursor&) = default;
};

struct SharedOutputState {
    // Atomic, written by the engine (flush_output), read by the data callback per frame.
    std::atomic<std::uint64_t> generation{0};
    // Atomic, written by the data callback, read by the engine.
    std::atomic<std::uint64_t> underruns{0};
    std::atomic<std::uint64_t> seq{0};
    std::atomic<std::uint64_t> played_generation{0};
    std::atomic<std::uint64_t> played_segment{0};
    std::atomic<std::uint64_t> played_frame{0};
    std::atomic<std::int64_t> played_at_ns{0};  // steady clock; when played_frame was heard
    std::atomic<std::uint64_t> played_ahead{0};  // frames that follow it, heard at the device rate
    // Atomic, written by the engine, read by the data callback once per buffer.
    std::atomic<std::uint32_t> gain_bits{0};
    std::atomic<bool> paused{true};
    std::atomic<bool> muted{false};
    // Atomic, stored true by the error callback, swapped to false by the engine.
    std::atomic<bool> device_changed{false};
    // Atomic, stored true by the stream thread of an output with a buffer of its own when the
    // ring held less than that buffer had room for; the engine clears it and wakes the stream
    // (OutputStream::wake) once it has pushed frames.
    std::atomic<bool> wants_frames{false};

    void set_gain(float g) { gain_bits.store(std::bit_cast<std::uint32_t>(g)); }
    float gain() const { return std::bit_cast<float>(gain_bits.load()); }

    // Writer side of the sequence lock; the data callback calls it at most once per buffer.
    void publish_cursor(std::uint64_t gen, std::uint64_t segment, std::uint64_t frame) {
        publish_heard(PlayCursor{gen, segment, frame}, 0, 0);
    }

    // Writer side for a stream with a buffer of its own: `cursor` is heard at `at_ns` (steady
    // clock), and `ahead` more frames of its segment follow it without a break.
    void publish_heard(const PlayCursor& cursor, std::int64_t at_ns, std::uint64_t ahead) {
        seq.fetch_add(1);
        played_generation.store(cursor.generation);
        played_segment.store(cursor.segment);
        played_frame.store(cursor.frame);
        played_at_ns.store(at_ns);
        played_ahead.store(ahead);
        seq.fetch_add(1);
    }

    // Reader side: spins while the writer is inside its stores; never a torn cursor.
    PlayCursor read_cursor() const { return heard_cursor(0, 0); }

    // The cursor carried forward to `now_ns` at `rate` frames a second, at most `ahead` frames.
    PlayCursor heard_cursor(std::int64_t now_ns, std::uint32_t rate) const {
        for (;;) {
            const std::uint64_t s1 = seq.load();
            if (s1 & 1) {
                spin_hint();
                continue;
            }
            PlayCursor c{played_generation.load(), played_segment.load(), played_frame.load()};
            const std::int64_t at = played_at_ns.load();
            const std::uint64_t ahead = played_ahead.load();
            if (seq.load() != s1) continue;
            if (ahead > 0 && rate > 0 && now_ns > at) {
                const auto elapsed = static_cast<std::uint64_t>(now_ns - at);
                // Whole seconds first, so that the product cannot overflow.
                const std::uint64_t passed = elapsed / 1'000'000'000 * rate +
                                             elapsed % 1'000'000'000 * rate / 1'000'000'000;
                c.frame += passed < ahead ? passed : ahead;
            }
            return c;
        }
    }

private:
    static void spin_hint() {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }
};

}  // namespace vesnel::audio
