// Figures of the window on the UI thread: applying a snapshot that carries a 10,000-track
// queue (rows built, model replaced), and one without a queue, against the real PlayerWindow
// on the X server (shown, so bindings and rendering are those of a run).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <memory>

#include "main/snapshot_applier.h"
#include "main/toolkit.h"
#include "ui/player_window.h"

namespace {

using vesnel::engine::EngineSnapshot;
using vesnel::engine::QueueEntry;

struct Window {
    Window() {
        vesnel::ui::prepare_engine(engine);
        auto created = vesnel::ui::create_player_window(engine);
        if (created) root = std::move(created).value();
        if (root) root->show();
        QCoreApplication::processEvents();
    }
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> root;
};

Window& window() {
    static Window w;
    return w;
}

std::vector<QueueEntry> queue(std::size_t tracks) {
    std::vector<QueueEntry> entries;
    for (std::size_t i = 0; i < tracks; ++i) {
        QueueEntry e;
        e.path = "/home/someone/Music/Some Artist/Some Album/" + std::to_string(i) + " - A Fairly Long Track Title.flac";
        e.title = std::to_string(i) + " - A Fairly Long Track Title";
        e.artist = i % 7 == 0 ? "" : "Some Artist";
        e.album = "Some Album";
        e.id = i + 1;
        e.duration = 180.0 + double(i % 300);
        entries.push_back(std::move(e));
    }
    return entries;
}

EngineSnapshot playing_snapshot(double position) {
    EngineSnapshot s;
    s.current_index = 3;
    QueueEntry current;
    current.title = "3 - A Fairly Long Track Title";
    current.artist = "Some Artist";
    current.album = "Some Album";
    current.id = 4;
    current.duration = 183.0;
    s.current_entry = current;
    s.position = position;
    s.playing = true;
    s.volume = 0.8f;
    return s;
}

void BM_ApplySnapshotWithQueue(benchmark::State& state) {
    const vesnel::ui::PlayerWindowHandle handle(window().root.get());
    const std::vector<QueueEntry> entries = queue(std::size_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        EngineSnapshot s = playing_snapshot(12.0);
        s.queue = entries;
        state.ResumeTiming();
        vesnel::shell::apply_snapshot(std::move(s), handle);
        state.PauseTiming();
        QCoreApplication::processEvents();  // the old model goes, the window repaints
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ApplySnapshotWithQueue)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ApplySnapshotWithoutQueue(benchmark::State& state) {
    const vesnel::ui::PlayerWindowHandle handle(window().root.get());
    double position = 0.0;
    for (auto _ : state) {
        position += 0.1;
        vesnel::shell::apply_snapshot(playing_snapshot(position), handle);
    }
}
BENCHMARK(BM_ApplySnapshotWithoutQueue)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vesnel::ui::configure_toolkit();
    vesnel::shell::ToolkitArguments arguments;
    QGuiApplication application(arguments.argc(), arguments.argv());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
