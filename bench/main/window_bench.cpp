// Figures of the window on the UI thread: applying a snapshot that carries a 10,000-track
// queue (rows built, model replaced), and one without a queue, against the real PlayerWindow
// on the X server (shown, so bindings and rendering are those of a run); the frames of a
// position-only snapshot and of scrolling through 10,000 rows, each applied and drawn; a new
// track with texts of 2,048 characters, applied and drawn.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegion>
#include <QRegularExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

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

// Made at first use, gone before the application object: a window outliving it crashes in Qt.
std::optional<Window>& window_slot() {
    static std::optional<Window> w;
    return w;
}

Window& window() {
    std::optional<Window>& w = window_slot();
    if (!w) w.emplace();
    return *w;
}

vesnel::engine::QueueList queue(std::size_t tracks) {
    std::vector<vesnel::engine::SharedEntry> entries;
    for (std::size_t i = 0; i < tracks; ++i) {
        QueueEntry e;
        e.path = "/home/someone/Music/Some Artist/Some Album/" + std::to_string(i) + " - A Fairly Long Track Title.flac";
        e.title = std::to_string(i) + " - A Fairly Long Track Title";
        e.artist = i % 7 == 0 ? "" : "Some Artist";
        e.album = "Some Album";
        e.id = i + 1;
        e.duration = 180.0 + double(i % 300);
        entries.push_back(std::make_shared<const QueueEntry>(std::move(e)));
    }
    return vesnel::engine::QueueList(entries);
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
    const vesnel::engine::QueueList entries = queue(std::size_t(state.range(0)));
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

// Waits for the window to draw the frame that the last change asked for; the basic render loop
// draws it on this thread while events are processed.
bool draw_frame(QQuickWindow* window) {
    bool drawn = false;
    const QMetaObject::Connection c = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
    window->requestUpdate();
    QElapsedTimer waited;
    waited.start();
    while (!drawn && waited.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(c);
    return drawn;
}

QQuickItem* find_item(QQuickItem* at, const QString& name) {
    if (at->objectName() == name) return at;
    for (QQuickItem* child : at->childItems()) {
        if (QQuickItem* found = find_item(child, name)) return found;
    }
    return nullptr;
}

void with_queue(std::size_t tracks) {
    const vesnel::ui::PlayerWindowHandle handle(window().root.get());
    EngineSnapshot s = playing_snapshot(12.0);
    s.queue = queue(tracks);
    vesnel::shell::apply_snapshot(std::move(s), handle);
    draw_frame(window().root.get());
}

// The areas the software renderer marks for repainting in a frame ("addDirtyRegion: QRegion(…)"),
// read from its debug output.
QRegion repainted;
void keep_repainted(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (!message.startsWith(QLatin1String("addDirtyRegion:"))) return;
    static const QRegularExpression rect(QStringLiteral("(\\d+),(\\d+) (\\d+)x(\\d+)"));
    const QString added = message.section(QLatin1String(" old dirtyRegion"), 0, 0);
    for (const QRegularExpressionMatch& m : rect.globalMatch(added)) {
        repainted += QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    }
}

// A playing snapshot that moves only the position, applied and drawn: what the window does ten
// times a second while a track plays. The areas the last frame repainted are printed after the
// run.
void BM_PositionOnlySnapshotFrame(benchmark::State& state) {
    with_queue(10000);
    const vesnel::ui::PlayerWindowHandle handle(window().root.get());
    double position = 20.0;
    QLoggingCategory::setFilterRules(QStringLiteral("qt.scenegraph.softwarecontext.renderable.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(keep_repainted);
    for (auto _ : state) {
        position += 0.1;
        repainted = QRegion();
        vesnel::shell::apply_snapshot(playing_snapshot(position), handle);
        draw_frame(window().root.get());
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    QStringList rects;
    for (const QRect& r : repainted) {
        rects << QStringLiteral("%1x%2 at (%3, %4)").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    }
    std::fprintf(stderr, "repainted by the last position-only frame: %s\n", qPrintable(rects.join(QLatin1String(", "))));
}
BENCHMARK(BM_PositionOnlySnapshotFrame)->Unit(benchmark::kMillisecond);

// Scrolling the 10,000-row list 27 px a frame (half a row), each step drawn; the slowest frame
// and the number of row items that exist are reported beside the mean.
void BM_ScrollTenThousandRows(benchmark::State& state) {
    with_queue(10000);
    QQuickWindow* root = window().root.get();
    QQuickItem* list = find_item(root->contentItem(), QStringLiteral("queueRows"));
    if (list == nullptr) {
        state.SkipWithError("no queue list");
        return;
    }
    QQuickItem* content = list->property("contentItem").value<QQuickItem*>();
    const double end = 54.0 * 10000 - list->height();
    double y = 0;
    double slowest = 0;
    std::size_t most_rows = 0;
    // One step outside the timing: when an earlier benchmark ran first, the first step after the
    // queue was applied asked for no frame within the second (cause unknown); `undrawn` counts
    // any timed step that does the same.
    list->setProperty("contentY", 13.0);
    draw_frame(root);
    QElapsedTimer frame;
    int undrawn = 0;
    for (auto _ : state) {
        y = y + 27 > end ? 0 : y + 27;
        frame.start();
        list->setProperty("contentY", y);
        if (!draw_frame(root)) {
            ++undrawn;
            continue;
        }
        slowest = std::max(slowest, frame.nsecsElapsed() / 1e6);
        most_rows = std::max(most_rows, std::size_t(content->childItems().size()));
    }
    state.counters["slowest_ms"] = slowest;
    state.counters["row_items"] = double(most_rows);
    state.counters["undrawn"] = undrawn;  // steps that asked for no frame within 1 s
}
BENCHMARK(BM_ScrollTenThousandRows)->Unit(benchmark::kMillisecond);

// A new track whose title, artist and album are each 2,048 characters of one kind, applied with
// a queue of that one track and drawn: what the window does when such a track becomes current.
// The kinds: colour emoji (families of five characters, whose pictures Qt 6.4 decodes anew for
// every layout), CJK ideographs, and plain words. Every step brings a track of its own: new
// texts (their first letter alternates) and a new row.
std::string long_text(int kind, std::uint64_t turn) {
    static const char* const units[] = {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
                                        "\xE6\x98\x9F\xE7\xA9\xBA", "words of a title "};
    QString text = QLatin1String(turn % 2 ? "B " : "A ");
    while (text.size() < 8192) text += QString::fromUtf8(units[kind]);
    const QList<uint> characters = text.toUcs4().first(2048);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.data()), characters.size()).toStdString();
}

EngineSnapshot long_track(int kind, std::uint64_t id) {
    QueueEntry e;
    e.path = "/music/long.flac";
    e.title = long_text(kind, id);
    e.artist = long_text(kind, id + 1);
    e.album = long_text(kind, id);
    e.id = id;
    e.duration = 200.0;
    EngineSnapshot s;
    s.current_index = 0;
    s.current_entry = e;
    s.queue = vesnel::engine::QueueList({std::make_shared<const QueueEntry>(e)});
    s.playing = true;
    s.volume = 0.8f;
    return s;
}

void BM_LongTrackTexts(benchmark::State& state, int kind) {
    const vesnel::ui::PlayerWindowHandle handle(window().root.get());
    std::uint64_t id = 1000000;
    // A first step outside the timing: the first frame asked for after another benchmark's
    // last one at times does not come within the second (as in BM_ScrollTenThousandRows).
    vesnel::shell::apply_snapshot(long_track(kind, ++id), handle);
    draw_frame(window().root.get());
    double slowest = 0;
    double applying = 0;
    int undrawn = 0;
    QElapsedTimer step;
    for (auto _ : state) {
        state.PauseTiming();
        EngineSnapshot s = long_track(kind, ++id);
        state.ResumeTiming();
        step.start();
        vesnel::shell::apply_snapshot(std::move(s), handle);
        applying += double(step.nsecsElapsed()) / 1e6;
        if (!draw_frame(window().root.get())) ++undrawn;
        slowest = std::max(slowest, double(step.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["apply_ms"] = applying / double(state.iterations());
    state.counters["slowest_ms"] = slowest;
    state.counters["undrawn"] = undrawn;  // steps that drew no frame within 1 s
}
BENCHMARK_CAPTURE(BM_LongTrackTexts, emoji, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongTrackTexts, cjk, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongTrackTexts, words, 2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vesnel::ui::configure_toolkit();
    vesnel::shell::ToolkitArguments arguments;
    QGuiApplication application(arguments.argc(), arguments.argv());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    window_slot().reset();
    return 0;
}
