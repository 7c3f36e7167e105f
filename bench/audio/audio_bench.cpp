// Ring throughput, data callback cost and the stream latency of the PulseAudio backend.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/output_callbacks.h"
#include "audio/output_pulse.h"
#include "audio/sample_ring.h"

namespace vesnel::audio {
namespace {

constexpr std::size_t kBuffer = 480;  // frames per device buffer (10 ms at 48 kHz)

// One thread: push a buffer's worth of frames, pop them again.
void BM_RingPushPopOneThread(benchmark::State& state) {
    // The ring is built once, outside the loop; each iteration pops as many times as it pushed, so
    // the fill level returns to where it started.
    auto [producer, consumer] = new_sample_ring<float>(24000);
    RingSlot<float> slot{1, 1, 0, {0.5f, -0.5f}};
    RingSlot<float> out;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBuffer; ++i) {
            // Only the frame number changes between pushes; the sample pair stays fixed.
            slot.frame = i;
            producer.push(slot);
        }
        // The return value of pop is not checked; out keeps the last slot popped, and
        // DoNotOptimize on it keeps the loop from being optimised away.
        for (std::size_t i = 0; i < kBuffer; ++i) consumer.pop(out);
        benchmark::DoNotOptimize(out);
    }
    // Items are frames: for example, 1000 iterations report 480000 items, shown as a rate per
    // second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBuffer));
}
BENCHMARK(BM_RingPushPopOneThread);

// Two threads: the producer fills whatever is free, the consumer drains as fast as it can.
void BM_RingPushPopTwoThreads(benchmark::State& state) {
    constexpr std::uint64_t kFrames = 10'000'000;
    for (auto _ : state) {
        // A fresh ring per iteration starts empty and lets the consumer be moved into its own
        // thread; the ring's construction and the thread's start-up fall inside the timed region.
        auto [producer, consumer] = new_sample_ring<float>(24000);
        // The consumer is moved into the lambda, which is mutable so pop may change it; the
        // producer stays on this thread, giving one producer and one consumer.
        std::thread stream([&, c = std::move(consumer)]() mutable {
            RingSlot<float> s;
            std::uint64_t got = 0;
            // Spins on pop until exactly kFrames slots have arrived; a failed pop just retries, so
            // the thread ends only after the producer has pushed them all.
            while (got < kFrames) {
                if (c.pop(s)) ++got;
            }
            benchmark::DoNotOptimize(s);
        });
        RingSlot<float> slot{1, 1, 0, {0.5f, -0.5f}};
        std::uint64_t pushed = 0;
        while (pushed < kFrames) {
            // free_slots is read once per outer pass and at most that many pushes follow; when the
            // ring is full the outer loop keeps re-reading the count.
            for (std::size_t free = producer.free_slots(); free > 0 && pushed < kFrames; --free) {
                // Frames are numbered 1 to kFrames.
                slot.frame = ++pushed;
                producer.push(slot);
            }
        }
        // Joining inside the loop makes each iteration's time include the consumer draining its
        // last frame.
        stream.join();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
// Real time is used because the work is split across two threads, and the main thread's CPU time
// alone would leave out the consumer.
BENCHMARK(BM_RingPushPopTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 480-frame stereo buffer through the data callback at gain 0.5; the ring is refilled
// outside the timed part.
template <class T>
void BM_DataCallback(benchmark::State& state) {
    auto shared = std::make_shared<SharedOutputState>();
    shared->paused = false;
    shared->set_gain(0.5f);
    auto [producer, consumer] = new_sample_ring<T>(24000);
    // The third argument 2 matches the interleaved buffer below, which holds kBuffer * 2 samples.
    DataCallbackState<T> cb{std::move(consumer), shared, 2};
    std::vector<T> buffer(kBuffer * 2);
    // push_sample<T> converts the float samples 0.25 and -0.75 to T, so the F32 and I16 variants
    // are fed the same signal.
    RingSlot<T> slot{0, 1, 0, {push_sample<T>(0.25f), push_sample<T>(-0.75f)}};
    std::uint64_t frame = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBuffer; ++i) {
            slot.frame = ++frame;
            producer.push(slot);
        }
        // Only the callback is timed, by hand; the 480 pushes above run before t0 and are left out
        // through UseManualTime.
        const auto t0 = std::chrono::steady_clock::now();
        output_data_callback(cb, buffer.data(), buffer.size());
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(buffer.data());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    // A non-zero underrun count means the callback found the ring short during some iteration, so
    // the whole run is reported as failed.
    if (shared->underruns.load() != 0) state.SkipWithError("the ring ran dry");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBuffer));
}
BENCHMARK(BM_DataCallback<float>)->Name("BM_DataCallback/F32")->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DataCallback<std::int16_t>)->Name("BM_DataCallback/I16")->UseManualTime()->Unit(benchmark::kNanosecond);

// The latency pa_stream_get_latency reports for an output open on the server's default sink
// (a null sink in the test services), sampled every 10 ms for 2 s while it plays.
void BM_PulseStreamLatency(benchmark::State& state) {
    // Skipped when PULSE_SERVER is not set in the environment.
    if (!std::getenv("PULSE_SERVER")) {
        state.SkipWithError("needs the test services (PULSE_SERVER)");
        return;
    }
    auto backend = make_pulse_backend();
    auto shared = std::make_shared<SharedOutputState>();
    double sum = 0, worst = 0;
    std::size_t samples = 0;
    for (auto _ : state) {
        // The open can fail, and its error text then becomes the skip message.
        Result<OutputHandle> opened = backend->open_default_output(shared);
        if (!opened.ok()) {
            state.SkipWithError(opened.error().c_str());
            return;
        }
        OutputHandle& out = opened.value();
        // Gain 0 together with default-constructed frames keeps the stream silent while it plays.
        shared->set_gain(0.0f);
        shared->paused = false;
        // One fiftieth of the rate is 20 ms of audio, for example 960 frames at 48000 Hz.
        const std::vector<StereoFrame> quiet(out.sample_rate / 50);
        std::uint64_t frame = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < end) {
            // Pushes no more than the ring reports free, capped at one 20 ms block, so each 10 ms
            // pass tops the ring up without overfilling it.
            const std::size_t n = std::min(free_slots(out), quiet.size());
            push_frames(out, 0, 1, frame + 1, quiet.data(), n);
            frame += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Samples taken in the first 300 ms are skipped so that stream start-up does not count
            // toward the latency figures.
            if (std::chrono::steady_clock::now() < settle) continue;
            // Passes where no latency value is available add no sample.
            if (auto usec = output_latency_usec(out)) {
                const double ms = static_cast<double>(*usec) / 1000.0;
                sum += ms;
                worst = std::max(worst, ms);
                ++samples;
            }
        }
        state.counters["server_underflows"] = static_cast<double>(output_server_underflows(out).value_or(0));
    }
    // A mean of -1 marks a run in which no latency sample was taken.
    state.counters["latency_ms_mean"] = samples ? sum / static_cast<double>(samples) : -1;
    state.counters["latency_ms_max"] = worst;
    state.counters["samples"] = static_cast<double>(samples);
}
// One iteration only, since each iteration plays for 2 s.
BENCHMARK(BM_PulseStreamLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vesnel::audio

BENCHMARK_MAIN();
