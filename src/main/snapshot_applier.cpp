#include "main/snapshot_applier.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#include "common/display_text.h"
#include "platform/window_integration.h"
#include "ui/row_selection.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace vesnel::shell {
namespace {

// One post of a snapshot, with the handle it is applied through: the snapshot itself waits
// beside the publisher, where later ones join it until the UI thread takes it.
class SnapshotEvent final : public QEvent {
public:
    static QEvent::Type kind() {
        static const QEvent::Type registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }
    SnapshotEvent(std::shared_ptr<WindowPublisher::Waiting> s, ui::PlayerWindowHandle w,
                  QPointer<platform::WindowIntegration> i)
        : QEvent(kind()), waiting(std::move(s)), window(std::move(w)), integration(std::move(i)) {}
    std::shared_ptr<WindowPublisher::Waiting> waiting;
    ui::PlayerWindowHandle window;
    QPointer<platform::WindowIntegration> integration;
};

// `newer` over `older`, which the window has not seen: what a window applying both in turn
// would end with.
void join(engine::EngineSnapshot& older, engine::EngineSnapshot newer) {
    if (!newer.queue) newer.queue = std::move(older.queue);
    if (std::holds_alternative<engine::CoverUnchanged>(newer.cover_update)) {
        newer.cover_update = std::move(older.cover_update);
    }
    newer.play_state_changed = newer.play_state_changed || older.play_state_changed;
    older = std::move(newer);
}

// ThreadSanitizer cannot see the locking inside Qt (which is not instrumented), so the hand-over
// of a posted snapshot is declared to it: what the engine wrote before posting happens before
// the UI thread reads it.
void handed_over(QEvent* event) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(event);
#else
    (void)event;
#endif
}
void taken_over(QEvent* event) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(event);
#else
    (void)event;
#endif
}

// The UI thread's end of the posts: a child of the application object, so it outlives the
// engine thread that posts to it.
class SnapshotInbox final : public QObject {
public:
    using QObject::QObject;
    bool event(QEvent* event) override {
        taken_over(event);  // before the first look at it
        if (event->type() != SnapshotEvent::kind()) return QObject::event(event);
        auto* posted = static_cast<SnapshotEvent*>(event);
        std::optional<engine::EngineSnapshot> snapshot;
        {
            std::lock_guard lock(posted->waiting->mutex);
            snapshot = std::exchange(posted->waiting->snapshot, std::nullopt);
        }
        if (snapshot) apply_snapshot(std::move(*snapshot), posted->window, posted->integration.data());
        return true;
    }
};

QString text(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
// A tag's or a message's text as a line of the window shows it.
QString line_text(const std::string& s) { return text(one_line(s)); }

ui::RepeatMode::Value repeat_mode(engine::RepeatMode mode) {
    switch (mode) {
        case engine::RepeatMode::Off: return ui::RepeatMode::Off;
        case engine::RepeatMode::All: return ui::RepeatMode::All;
        case engine::RepeatMode::One: return ui::RepeatMode::One;
    }
    return ui::RepeatMode::Off;
}

double rounded_up(double seconds) { return std::ceil(seconds); }

QImage cover_image(const engine::CoverImage& cover) {
    QImage image(int(cover.width), int(cover.height), QImage::Format_RGBA8888);
    const std::size_t row = std::size_t(cover.width) * 4;
    if (image.isNull() || cover.pixels.size() < row * cover.height) return QImage();
    for (std::uint32_t y = 0; y < cover.height; ++y) {
        std::copy_n(cover.pixels.data() + y * row, row, image.scanLine(int(y)));
    }
    return image;
}

float progress_of(double position, double duration) {
    return duration > 0.0 ? float(std::clamp(position / duration, 0.0, 1.0)) : 0.0f;
}

// Whether the seek bar's knob, `pixels` device pixels across (0: unknown), moves when the
// progress goes from `shown` to `progress`: by a whole pixel, or onto either end. A playing
// track's snapshots mostly do not, and a window left alone draws nothing.
bool moves_a_pixel(float shown, float progress, int pixels) {
    if (progress == shown) return false;
    return pixels <= 0 || std::floor(progress * float(pixels)) != std::floor(shown * float(pixels)) ||
           progress == 0.0f || progress == 1.0f;
}

// The whole seconds the time text shows: negative and not-a-number count as 0, truncated,
// saturating at the largest 64-bit count.
std::uint64_t clock_seconds(double seconds) {
    if (!(seconds > 0.0)) return 0;  // also not-a-number
    constexpr double limit = 18446744073709551615.0;
    return seconds >= limit ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(seconds);
}

}  // namespace

bool changes_what_shows(const engine::EngineSnapshot* last, const engine::EngineSnapshot& next, int pixels) {
    if (!last || next.queue || !std::holds_alternative<engine::CoverUnchanged>(next.cover_update) ||
        next.play_state_changed) {
        return true;
    }
    if (next.current_index != last->current_index || next.current_entry != last->current_entry ||
        next.cover_url != last->cover_url || next.status_text != last->status_text || next.volume != last->volume ||
        next.playing != last->playing || next.ended != last->ended || next.muted != last->muted ||
        next.shuffle != last->shuffle || next.status_is_info != last->status_is_info ||
        next.scanning != last->scanning || next.repeat != last->repeat) {
        return true;
    }
    if (clock_seconds(next.position) != clock_seconds(last->position)) return true;  // the time text
    const double duration = next.current_entry ? next.current_entry->duration : 0.0;
    return moves_a_pixel(progress_of(last->position, duration), progress_of(next.position, duration), pixels);
}

std::string format_clock(double seconds) {
    const std::uint64_t whole = clock_seconds(seconds);
    char buffer[48];
    if (whole < 3600) {
        std::snprintf(buffer, sizeof buffer, "%llu:%02llu", (unsigned long long)(whole / 60),
                      (unsigned long long)(whole % 60));
    } else {
        std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu", (unsigned long long)(whole / 3600),
                      (unsigned long long)(whole / 60 % 60), (unsigned long long)(whole % 60));
    }
    return buffer;
}

ui::QueueRowData queue_row(const engine::QueueEntry& entry) {
    static const QString unknown_length = QStringLiteral("\u2014");
    return ui::QueueRowData{
        line_text(entry.artist),
        entry.duration > 0.0 ? QString::fromLatin1(format_clock(rounded_up(entry.duration))) : unknown_length,
        line_text(entry.title),
    };
}

void apply_queue(ui::PlayerWindow& window, const engine::QueueList& queue) {
    std::vector<ui::QueueModel::Source> sources;
    sources.reserve(queue.size());
    for (const auto& chunk : queue.chunks()) {
        for (const engine::SharedEntry& entry : *chunk) sources.push_back(entry.get());
    }
    // The model keeps the list, and with it every entry its rows show.
    window.queue_model().update(sources, std::make_shared<const engine::QueueList>(queue),
                                [&](std::size_t i) { return queue.at(i).id; },
                                [](ui::QueueModel::Source s) { return queue_row(*static_cast<const engine::QueueEntry*>(s)); });
    window.selection().fit(window.queue_rows());
}

void apply_snapshot(engine::EngineSnapshot snapshot, const ui::PlayerWindowHandle& handle,
                    platform::WindowIntegration* integration) {
    std::optional<ui::PlayerWindow> window = handle.upgrade();
    if (!window) return;

    if (integration) {
        integration->refresh_media_controls({snapshot.current_entry, snapshot.cover_url, snapshot.position,
                                             snapshot.playing, snapshot.ended, snapshot.play_state_changed,
                                             snapshot.volume});
    }

    if (snapshot.queue) apply_queue(*window, *snapshot.queue);

    double duration = 0.0;
    if (const auto& entry = snapshot.current_entry) {
        window->set_track_title(line_text(entry->title));
        window->set_track_artist(ui::shown_artist(line_text(entry->artist)));
        window->set_track_album(line_text(entry->album));
        duration = entry->duration;
    } else {
        window->set_track_title(QStringLiteral("Nothing playing"));
        window->set_track_artist(QString());
        window->set_track_album(QString());
    }

    window->set_current_index(snapshot.current_index ? int(*snapshot.current_index) : -1);
    window->set_playing(snapshot.playing);
    const float progress = progress_of(snapshot.position, duration);
    if (moves_a_pixel(window->progress(), progress, window->seek_bar_pixels()) || snapshot.play_state_changed) {
        window->set_progress(progress);
    }
    window->set_position_text(QString::fromLatin1(format_clock(snapshot.position)));
    window->set_duration_text(QString::fromLatin1(format_clock(rounded_up(duration))));
    window->set_volume(snapshot.volume);
    window->set_muted(snapshot.muted);
    window->set_shuffle(snapshot.shuffle);
    window->set_repeat_mode(repeat_mode(snapshot.repeat));
    window->set_status_text(line_text(snapshot.status_text));
    window->set_status_is_info(snapshot.status_is_info);
    window->set_scanning(snapshot.scanning);

    if (std::holds_alternative<engine::NoCover>(snapshot.cover_update)) {
        window->set_cover(false, QImage());
    } else if (auto* cover = std::get_if<engine::CoverImage>(&snapshot.cover_update)) {
        window->set_cover(true, cover_image(*cover));
    }
}

WindowPublisher::WindowPublisher(ui::PlayerWindowHandle window, platform::WindowIntegration* integration)
    : window_(std::move(window)), integration_(integration) {
    if (QCoreApplication* app = QCoreApplication::instance()) inbox_ = new SnapshotInbox(app);
    if (std::optional<ui::PlayerWindow> shown = window_.upgrade()) seek_bar_pixels_ = shown->seek_bar_pixel_count();
}

void WindowPublisher::publish(engine::EngineSnapshot snapshot) {
    if (!inbox_) return;
    const int pixels = seek_bar_pixels_ ? seek_bar_pixels_->load(std::memory_order_relaxed) : 0;
    if (!changes_what_shows(posted_ ? &*posted_ : nullptr, snapshot, pixels)) return;
    // Kept without the queue and the cover: they go with this post only.
    std::optional<engine::QueueList> queue = std::exchange(snapshot.queue, std::nullopt);
    engine::CoverUpdate cover = std::exchange(snapshot.cover_update, engine::CoverUnchanged{});
    posted_ = snapshot;
    snapshot.queue = std::move(queue);
    snapshot.cover_update = std::move(cover);
    {
        std::lock_guard lock(waiting_->mutex);
        if (waiting_->snapshot) {
            join(*waiting_->snapshot, std::move(snapshot));
            return;  // the post that waits carries it
        }
        waiting_->snapshot = std::move(snapshot);
    }
    auto* event = new SnapshotEvent(waiting_, window_, integration_);
    handed_over(event);
    // The event loop owns the event from here: it deletes it after delivery, or unrun with the
    // application object.
    QCoreApplication::postEvent(inbox_, event);
}

}  // namespace vesnel::shell
