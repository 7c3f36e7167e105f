#pragma once
// The engine's meeting point with the output callbacks: independent atomics, plus a play
// cursor under a sequence lock. One instance lives for the engine's whole run and is shared
// with every output it opens.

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
    // Atomic, written by the engine, read by the data callback once per buffer.
    std::atomic<std::uint32_t> gain_bits{0};
    std::atomic<bool> paused{true};
    std::atomic<bool> muted{false};
    // Atomic, stored true by the error callback, swapped to false by the engine.
    std::atomic<bool> device_changed{false};

    void set_gain(float g) { gain_bits.store(std::bit_cast<std::uint32_t>(g)); }
    float gain() const { return std::bit_cast<float>(gain_bits.load()); }

    // Writer side of the sequence lock; the data callback calls it at most once per buffer.
    void publish_cursor(std::uint64_t gen, std::uint64_t segment, std::uint64_t frame) {
        seq.fetch_add(1);
        played_generation.store(gen);
        played_segment.store(segment);
        played_frame.store(frame);
        seq.fetch_add(1);
    }

    // Reader side: spins while the writer is inside its three stores; never a torn triple.
    PlayCursor read_cursor() const {
        for (;;) {
            const std::uint64_t s1 = seq.load();
            if (s1 & 1) {
                spin_hint();
                continue;
            }
            PlayCursor c{played_generation.load(), played_segment.load(), played_frame.load()};
            if (seq.load() == s1) return c;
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
