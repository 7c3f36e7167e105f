// Our converter alone against libsoxr at its high quality on the same input, 44100 -> 48000
// and 48000 -> 44100; "frames_per_s" counts input frames (stereo).
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "decoder/resampler.h"

namespace {

using vesnel::decoder::SincResampler;
// Each process call takes chunk frames per channel, and the input offsets below step by this
// amount.
constexpr std::size_t chunk = SincResampler::chunk_frames;
constexpr std::size_t chunks = 256;  // about 6 s of audio per iteration

// Planar test input (a sine plus a little noise on each channel).
struct Input {
    std::vector<float> left;
    std::vector<float> right;
    std::vector<float> interleaved;
    // The fixed seed makes every run use identical samples.
    Input() {
        std::uint64_t seed = 0x5EED;
        for (std::size_t i = 0; i < chunk * chunks; ++i) {
            // Advances a 64-bit linear congruential state once per sample; unsigned arithmetic
            // makes it wrap modulo 2^64.
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            // The state's high bits are scaled and centred, then multiplied by 0.1. The noise is
            // added to the left channel and subtracted from the right, so the two channels differ.
            const float noise = static_cast<float>(static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5) * 0.1f;
            // Sines at 440 and 660 Hz with amplitude 0.4, always computed at 44100 Hz whatever
            // rate a benchmark converts from.
            const float l = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440.0 * i / 44100.0)) + noise;
            const float r = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 660.0 * i / 44100.0)) - noise;
            left.push_back(l);
            right.push_back(r);
            // The same samples are also stored interleaved as L, R pairs, because soxr takes both
            // channels in one buffer.
            interleaved.push_back(l);
            interleaved.push_back(r);
        }
    }
};
const Input& input() {
    // A function-local static, built on the first call, before either benchmark's timed loop, and
    // shared by both benchmarks afterward.
    static const Input in;
    return in;
}

void ours(benchmark::State& state) {
    const auto from = static_cast<std::uint32_t>(state.range(0));
    const auto to = static_cast<std::uint32_t>(state.range(1));
    const Input& in = input();
    std::vector<float> out_left;
    std::vector<float> out_right;
    // Room for four chunks; the vectors are cleared before each chunk, so their capacity is reused
    // rather than regrown.
    out_left.reserve(chunk * 4);
    out_right.reserve(chunk * 4);
    for (auto _ : state) {
        // A fresh resampler per iteration starts from clean state; its creation is timed, just as
        // soxr_create is in soxr_hq.
        auto r = SincResampler::create(from, to);
        for (std::size_t c = 0; c < chunks; ++c) {
            out_left.clear();
            out_right.clear();
            // Passes the start of chunk c in each planar array; for example, c = 2 starts at
            // sample 2 * chunk.
            r->process(&in.left[c * chunk], &in.right[c * chunk], out_left, out_right);
            benchmark::DoNotOptimize(out_left.data());
            benchmark::DoNotOptimize(out_right.data());
        }
    }
    // Counts input frames, iterations × chunks × chunk, which kIsRate divides by elapsed time.
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * chunks * chunk), benchmark::Counter::kIsRate);
}
BENCHMARK(ours)->Args({44100, 48000})->Args({48000, 44100})->Unit(benchmark::kMillisecond);

void soxr_hq(benchmark::State& state) {
    const double from = static_cast<double>(state.range(0));
    const double to = static_cast<double>(state.range(1));
    const Input& in = input();
    // Interleaved stereo output; out.size() / 2 is its capacity in frames, four chunks' worth.
    std::vector<float> out(chunk * 2 * 4);
    // Both input and output are interleaved float32, matching in.interleaved.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    for (auto _ : state) {
        soxr_error_t error = nullptr;
        // error stays null on success; otherwise soxr's message becomes the skip reason.
        soxr_t s = soxr_create(from, to, 2, &error, &io, &quality, nullptr);
        if (error != nullptr) {
            state.SkipWithError(error);
            return;
        }
        for (std::size_t c = 0; c < chunks; ++c) {
            std::size_t used = 0;
            std::size_t made = 0;
            // The input pointer steps by chunk * 2 floats, because each interleaved frame holds
            // two samples.
            soxr_process(s, &in.interleaved[c * chunk * 2], chunk, &used, out.data(), out.size() / 2, &made);
            benchmark::DoNotOptimize(out.data());
        }
        // Deleted in every iteration, pairing with the create above.
        soxr_delete(s);
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * chunks * chunk), benchmark::Counter::kIsRate);
}
BENCHMARK(soxr_hq)->Args({44100, 48000})->Args({48000, 44100})->Unit(benchmark::kMillisecond);

}  // namespace
