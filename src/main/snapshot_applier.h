#pragma once
// The one bridge from the engine to the window: engine snapshots become PlayerWindow
// properties here and nowhere else. UI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/records.h"
#include "platform/window_integration.h"
#include "ui/player_window.h"
#include "ui/queue_model.h"

namespace vesnel::shell {

// The time text: "M:SS" below an hour, "H:MM:SS" from an hour on. Negative and not-a-number
// inputs count as 0; the seconds are truncated (saturating at the largest 64-bit count).
std::string format_clock(double seconds);

// The queue row of one entry: the artist as it is, the duration rounded up to whole seconds (an
// em dash when it is not above 0), the title.
ui::QueueRowData queue_row(const engine::QueueEntry& entry);

// Brings the window's queue model to `queue` by difference (rows made only for the entries that
// are new or changed), then drops the selection when it no longer names a row.
void apply_queue(ui::PlayerWindow& window, const engine::QueueList& queue);

// Applies one snapshot: first the media controls (of `integration`; none without one), then
// the queue (when the snapshot carries one, with the selection dropped when it no longer names
// a row), the track texts, times, flags, status and cover. A window that is gone drops the
// snapshot.
void apply_snapshot(engine::EngineSnapshot snapshot, const ui::PlayerWindowHandle& window,
                    platform::WindowIntegration* integration = nullptr);

// Whether `next` changes anything on show after `last` (the last snapshot posted, whose queue
// and cover are not looked at; none before the first), with the seek bar `pixels` across (0:
// unknown). A snapshot that differs only in
// its position changes something when the time text changes or the seek bar's knob moves by a
// whole pixel or onto either end; any other difference, a queue, a cover update or a changed
// play state always does.
bool changes_what_shows(const engine::EngineSnapshot* last, const engine::EngineSnapshot& next, int pixels);

// Where a windowed run's engine sends its snapshots: each that changes what shows is posted,
// whole, to the UI event loop with the window's weak handle and applied there (with
// `integration`'s media controls while it lives), in the order posted; the others are dropped
// here, so that a playing window wakes only to draw. One that comes while the one posted before
// still waits for the UI thread joins it instead (the newer fields, the queue and cover of the
// latest that had one, a play-state change of either), so that an engine publishing faster than
// the window applies leaves the window one snapshot to apply, not a backlog. Never blocks the
// engine. Made on the UI thread; without an application object to post to, every snapshot is
// dropped.
class WindowPublisher final : public engine::SnapshotPublisher {
public:
    WindowPublisher(ui::PlayerWindowHandle window, platform::WindowIntegration* integration);
    void publish(engine::EngineSnapshot snapshot) override;

    // The snapshot posted and not yet taken by the UI thread.
    struct Waiting {
        std::mutex mutex;
        std::optional<engine::EngineSnapshot> snapshot;
    };

private:
    const ui::PlayerWindowHandle window_;  // copied on the engine thread, upgraded on the UI thread
    const QPointer<platform::WindowIntegration> integration_;  // the same
    QObject* inbox_ = nullptr;             // UI thread's receiver; the application object owns it
    // Written by the UI thread, read here; none without a window.
    std::shared_ptr<const std::atomic<int>> seek_bar_pixels_;
    // Engine thread only: the last snapshot posted, without its queue and cover.
    std::optional<engine::EngineSnapshot> posted_;
    const std::shared_ptr<Waiting> waiting_ = std::make_shared<Waiting>();
};

}  // namespace vesnel::shell
