// Decode + downmix (+ convert) of whole tracks; "x_realtime" is seconds of audio per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "decoder/decoder_session.h"

namespace {

using vesnel::StereoFrame;
using vesnel::decoder::DecoderSession;

// Indexed by state.range(0); each entry is the suffix of a fixture, so index 1 gives
// cut-44100-2.flac.
const char* const extensions[] = {".wav", ".flac", ".alac.m4a", ".mp3", ".m4a", ".ogg", ".aac"};

// args: format index, output rate. The source is the signal's second cut (1.1 s, 44100 Hz).
void decode_track(benchmark::State& state) {
    const auto path = std::filesystem::path(VESNEL_FIXTURES) /
                      (std::string("cut-44100-2") + extensions[state.range(0)]);
    const auto rate = static_cast<std::uint32_t>(state.range(1));
    std::vector<StereoFrame> out;
    double seconds = 0;
    for (auto _ : state) {
        // The session is opened in every iteration, so this figure includes the open cost that
        // open_track measures on its own.
        auto session = DecoderSession::open(path, 0.0, rate);
        if (!session) {
            state.SkipWithError(session.error().c_str());
            return;
        }
        std::size_t frames = 0;
        for (;;) {
            out.clear();
            auto n = (*session)->next_chunk(out);
            // Decoding stops when next_chunk fails or returns 0 frames; out is cleared before each
            // call, so only the frame counts add up.
            if (!n || n.value() == 0) break;
            frames += n.value();
        }
        benchmark::DoNotOptimize(out.data());
        // Seconds of output audio: 52800 frames at 48000 Hz add 1.1. As a kIsRate counter, the
        // total is divided by elapsed time to give x_realtime.
        seconds += static_cast<double>(frames) / rate;
    }
    state.SetLabel(path.filename().string() + " -> " + std::to_string(rate));
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void formats(benchmark::internal::Benchmark* b) {
    for (int f = 0; f < static_cast<int>(std::size(extensions)); ++f) {
        // Seven formats times two rates make 14 instances; for example, Args {1, 48000} decodes
        // the FLAC cut to 48000 Hz.
        for (int rate : {44100, 48000}) b->Args({f, rate});
    }
}
BENCHMARK(decode_track)->Apply(formats)->Unit(benchmark::kMillisecond);

// Opening alone (probe, stream info, decoder): the fixed cost inside decode_track's figure.
void open_track(benchmark::State& state) {
    const auto path = std::filesystem::path(VESNEL_FIXTURES) /
                      (std::string("cut-44100-2") + extensions[state.range(0)]);
    for (auto _ : state) {
        auto session = DecoderSession::open(path, 0.0, 44100);
        // The ok() result goes through DoNotOptimize so the open is not elided; a failing open is
        // timed rather than skipped.
        benchmark::DoNotOptimize(session.ok());
    }
    state.SetLabel(path.filename().string());
}
BENCHMARK(open_track)->DenseRange(0, static_cast<int>(std::size(extensions)) - 1)->Unit(benchmark::kMillisecond);

}  // namespace
