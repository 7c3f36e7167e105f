// Engine figures, printed, not asserted:
//   throughput  the engine playing a FLAC queue into a fake device that pulls as fast as it
//               can, in multiples of real time (44100 -> 44100 and 44100 -> 48000);
//   reaction    from sending Next / Seek / Pause to the first frame of the new segment (or
//               silence) leaving the data callback, with a device pulling 10 ms buffers in
//               real time: median and worst over 100 commands each;
//   idle cost   CPU time of the engine thread per second while paused and while playing;
//   seams       the same while playing 1 s tracks converted from 44100 to 48000 Hz.
// Usage: vesnel_bench_engine [throughput|reaction|idle|seams]...   (all when none given)

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_services.h"
#include "engine/engine_state.h"
#include "support/fake_output.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vesnel;
using namespace vesnel::engine;
using Steady = std::chrono::steady_clock;

namespace {

const fs::path kFixtures = VESNEL_FIXTURES;

struct NullPublisher final : SnapshotPublisher {
    void publish(EngineSnapshot) override {}
};

class NoWaitSource final : public CommandSource {
public:
    explicit NoWaitSource(CommandReceiver& r) : r_(r) {}
    RecvStatus wait(std::chrono::nanoseconds, EngineCommand& out) override {
        const RecvStatus status = r_.try_recv(out);
        return status == RecvStatus::Empty ? RecvStatus::Timeout : status;
    }
    RecvStatus take(EngineCommand& out) override { return r_.try_recv(out); }

private:
    CommandReceiver& r_;
};

std::vector<QueueEntry> flac_queue() {
    std::vector<QueueEntry> q;
    for (const char* name : {"tone-30s-44100.flac", "tone-20s-44100.flac", "tone-30s-44100.flac"}) {
        QueueEntry e;
        e.path = kFixtures / name;
        e.title = name;
        q.push_back(e);
    }
    return q;
}
constexpr double kQueueSeconds = 80.0;

struct Rig {
    std::shared_ptr<testing::FakeOutputControl> control = std::make_shared<testing::FakeOutputControl>();
    CommandSender sender;
    EngineConfig config;
    std::uint32_t rate;
    explicit Rig(std::uint32_t device_rate) : rate(device_rate) {
        control->set_default(testing::FakeDevice{"bench", audio::OutputFormat::F32, 2, rate});
        auto [tx, rx] = make_channel<EngineCommand>();
        sender = tx;
        config.command_sender = std::move(tx);
        config.command_receiver = std::move(rx);
        config.session_path = fs::temp_directory_path() / "vesnel-engine-bench" / "session.toml";
        config.publisher = std::make_unique<NullPublisher>();
        config.volume = 1.0f;
    }
    std::unique_ptr<Engine> start() {
        return start_engine(std::move(config), std::make_unique<testing::FakeOutputBackend>(control),
                            std::make_shared<BenchServices>(), [] { return Steady::now(); });
    }
};

// The engine thread's body, on a thread of our own so that the bench can hold the engine's
// shared output state (atomics only) and the thread's CPU clock.
struct EngineRunner {
    std::thread thread;
    std::shared_ptr<audio::SharedOutputState> shared;
    clockid_t cpu_clock{};

    explicit EngineRunner(Rig& rig) {
        std::promise<std::shared_ptr<audio::SharedOutputState>> ready;
        auto got = ready.get_future();
        thread = std::thread([&rig, &ready] {
            pthread_setname_np(pthread_self(), "rovu-engine");
            std::unique_ptr<Engine> e = rig.start();
            ready.set_value(e->shared);
            ChannelSource source(e->receiver);
            while (run_pass(*e, source)) {
            }
        });
        shared = got.get();
        pthread_getcpuclockid(thread.native_handle(), &cpu_clock);
    }
    double cpu_seconds() const {
        timespec ts{};
        clock_gettime(cpu_clock, &ts);
        return ts.tv_sec + ts.tv_nsec * 1e-9;
    }
};

// ---- throughput -------------------------------------------------------------------------------

void throughput(std::uint32_t rate) {
    {  // passes back to back on one thread: the engine's own cost per second of audio
        Rig rig(rate);
        std::unique_ptr<Engine> e = rig.start();
        NoWaitSource source(e->receiver);
        rig.sender.send(cmd::AddTracks{flac_queue(), true});
        const auto t0 = Steady::now();
        std::size_t frames = 0;
        run_pass(*e, source);
        while (e->playing) {
            frames += rig.control->pull(4096).size() / 2;
            run_pass(*e, source);
        }
        const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
        std::printf("throughput 44100->%u, passes back to back: %.0fx real time (%.2f s of audio in %.3f s)\n",
                    rate, kQueueSeconds / wall, frames / double(rate), wall);
    }
    {  // the real loop with its waits, a device thread pulling as fast as it can
        Rig rig(rate);
        EngineRunner runner(rig);
        std::atomic<bool> stop{false};
        std::thread device([&] {
            while (!stop.load()) {
                rig.control->pull(4096);
                std::this_thread::yield();
            }
        });
        rig.sender.send(cmd::AddTracks{flac_queue(), true});
        const auto t0 = Steady::now();
        // The queue has played out when the cursor stops moving into new frames for 200 ms.
        audio::PlayCursor last{};
        auto still_since = Steady::now();
        while (Steady::now() - still_since < 200ms) {
            std::this_thread::sleep_for(1ms);
            const audio::PlayCursor c = runner.shared->read_cursor();
            if (!(c == last)) {
                last = c;
                still_since = Steady::now();
            }
        }
        const double wall = std::chrono::duration<double>(still_since - t0).count();
        rig.sender.send(cmd::Quit{});
        runner.thread.join();
        stop = true;
        device.join();
        std::printf("throughput 44100->%u, engine thread with its 20 ms waits: %.1fx real time (%.2f s)\n", rate,
                    kQueueSeconds / wall, wall);
    }
}

// ---- reaction ---------------------------------------------------------------------------------

void reaction() {
    Rig rig(44100);
    EngineRunner runner(rig);
    std::atomic<bool> stop{false};
    // Written by the device thread after each pull: when it ended and what it carried.
    std::atomic<std::int64_t> last_pull_end{0};
    std::atomic<std::uint64_t> last_generation{0};
    std::atomic<bool> last_silent{false};
    std::atomic<std::uint64_t> pulls{0};
    std::thread device([&] {
        auto next = Steady::now();
        while (!stop.load()) {
            const std::vector<float> got = rig.control->pull(441);  // 10 ms
            const auto end = Steady::now();
            const bool silent = std::all_of(got.begin(), got.end(), [](float v) { return v == 0.0f; });
            last_generation = runner.shared->read_cursor().generation;
            last_silent = silent;
            last_pull_end = end.time_since_epoch().count();
            ++pulls;
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });
    std::vector<QueueEntry> q;
    for (int i = 0; i < 8; ++i) q.push_back(flac_queue()[0]);
    rig.sender.send(cmd::AddTracks{q, false});
    rig.sender.send(cmd::SetVolume{1.0f});
    rig.sender.send(cmd::ChangeVolume{0.0f});
    rig.sender.send(cmd::CycleRepeat{});  // repeat all: Next never runs out
    rig.sender.send(cmd::PlayAt{0});
    std::this_thread::sleep_for(300ms);
    std::mt19937 random(7);

    // Waits for the first pull that ended after `sent` and satisfies `done`.
    auto wait_for = [&](Steady::time_point sent, auto done) {
        const auto limit = sent + 2s;
        for (;;) {
            const std::uint64_t seen = pulls.load();
            while (pulls.load() == seen && Steady::now() < limit) std::this_thread::sleep_for(100us);
            if (Steady::now() >= limit) return 2000.0;
            const Steady::time_point end{Steady::duration(last_pull_end.load())};
            if (end > sent && done()) return std::chrono::duration<double, std::milli>(end - sent).count();
        }
    };
    auto report = [](const char* what, std::vector<double> ms) {
        std::sort(ms.begin(), ms.end());
        std::printf("reaction %-6s median %.1f ms, worst %.1f ms (%zu commands)\n", what, ms[ms.size() / 2],
                    ms.back(), ms.size());
    };

    for (const char* kind : {"Next", "Seek", "Pause"}) {
        std::vector<double> ms;
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(30000 + random() % 20000));
            const std::uint64_t generation = last_generation.load();
            const auto sent = Steady::now();
            if (std::strcmp(kind, "Next") == 0) {
                rig.sender.send(cmd::Next{});
                ms.push_back(wait_for(sent, [&] { return last_generation.load() > generation; }));
            } else if (std::strcmp(kind, "Seek") == 0) {
                rig.sender.send(cmd::Seek{1.0 + (random() % 2000) / 100.0});
                ms.push_back(wait_for(sent, [&] { return last_generation.load() > generation; }));
            } else {
                rig.sender.send(cmd::Pause{});
                ms.push_back(wait_for(sent, [&] { return last_silent.load(); }));
                rig.sender.send(cmd::Play{});
                std::this_thread::sleep_for(30ms);
            }
        }
        report(kind, ms);
    }
    rig.sender.send(cmd::Quit{});
    runner.thread.join();
    stop = true;
    device.join();
}

// ---- idle cost --------------------------------------------------------------------------------

// A device that pulls 10 ms buffers in real time on a thread of its own.
class RealTimeDevice {
public:
    explicit RealTimeDevice(Rig& rig)
        : thread_([this, &rig, frames = static_cast<std::size_t>(rig.rate / 100)] {
              auto next = Steady::now();
              while (!stop_.load()) {
                  rig.control->pull(frames);
                  next += 10ms;
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~RealTimeDevice() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void report_cpu(const EngineRunner& runner, const char* what, std::chrono::seconds span) {
    const double c0 = runner.cpu_seconds();
    const auto t0 = Steady::now();
    std::this_thread::sleep_for(span);
    const double cpu = runner.cpu_seconds() - c0;
    const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
    std::printf("idle cost %-8s %.3f ms of CPU per second = %.3f%% of one core\n", what, 1000 * cpu / wall,
                100 * cpu / wall);
}

void idle() {
    Rig rig(44100);
    EngineRunner runner(rig);
    RealTimeDevice device(rig);
    rig.sender.send(cmd::AddTracks{flac_queue(), true});
    std::this_thread::sleep_for(1s);
    report_cpu(runner, "playing", 10s);
    rig.sender.send(cmd::Pause{});
    std::this_thread::sleep_for(500ms);
    report_cpu(runner, "paused", 10s);
    rig.sender.send(cmd::Quit{});
    runner.thread.join();
}

// The same while tracks of about a second each are converted from 44100 to 48000 Hz: a seam
// every second, each opening the next track ahead and running the converter on into it. First
// with passes back to back on this thread (the best of seven runs, as contention only adds),
// then on the engine thread with a device pulling in real time.
void seams() {
    std::vector<QueueEntry> q;
    for (int i = 0; i < 5; ++i) {
        for (const char* name : {"cut-44100-1.flac", "cut-44100-2.flac", "cut-44100-3.flac"}) {
            QueueEntry e;
            e.path = kFixtures / name;
            e.title = name;
            q.push_back(e);
        }
    }
    double best = 1e9;
    for (int run = 0; run < 7; ++run) {
        Rig rig(48000);
        std::unique_ptr<Engine> e = rig.start();
        NoWaitSource source(e->receiver);
        rig.sender.send(cmd::AddTracks{q, true});
        timespec t0{};
        timespec t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        std::size_t frames = 0;
        run_pass(*e, source);
        while (e->playing) {
            frames += rig.control->pull(4096).size() / 2;
            run_pass(*e, source);
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        const double cpu = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) * 1e-9;
        best = std::min(best, cpu / (double(frames) / 48000.0));
    }
    std::printf("seams 44100->48000, passes back to back: %.3f ms of CPU per second of audio (best of 7)\n",
                1000 * best);

    Rig rig(48000);
    EngineRunner runner(rig);
    RealTimeDevice device(rig);
    rig.sender.send(cmd::AddTracks{q, true});
    std::this_thread::sleep_for(1s);
    report_cpu(runner, "playing 1 s tracks 44100->48000", 12s);
    rig.sender.send(cmd::Quit{});
    runner.thread.join();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> what(argv + 1, argv + argc);
    auto wanted = [&](const char* name) { return what.empty() || std::find(what.begin(), what.end(), name) != what.end(); };
    if (wanted("throughput")) {
        throughput(44100);
        throughput(48000);
    }
    if (wanted("reaction")) reaction();
    if (wanted("idle")) idle();
    if (wanted("seams")) seams();
    return 0;
}
