// Start-up from the config, one pass of the engine loop, and the session save.

#include <malloc.h>

#include <algorithm>
#include <cmath>

#include "engine/engine_state.h"

namespace vesnel::engine {

std::uint64_t wall_clock_seed() {
    const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count() / 100;
    if (ticks < 0) return 1;
    return static_cast<std::uint64_t>(ticks) * 100 + 1;
}

namespace {

// Puts a restored entry after the one restored before it (at the front for the first), so that
// the saved order holds whatever was added, moved or removed meanwhile; without that one
// (removed meanwhile) at the end.
void place_restored(Engine& e, QueueEntry entry) {
    Restore& r = *e.restore;
    std::size_t at = 0;
    if (r.anchor) {
        const std::optional<std::size_t> anchor = index_of(e, *r.anchor);
        at = anchor ? *anchor + 1 : e.queue.size();
    }
    const std::uint64_t id = entry.id;
    e.queue.insert(e.queue.begin() + static_cast<std::ptrdiff_t>(at), std::make_shared<const QueueEntry>(std::move(entry)));
    e.index_hint = at;
    if (!e.current || *e.current != id) e.shuffle_order.push_back(id);  // until the order is rebuilt
}

// The saved current entry can no longer come: it was read, or it is unreadable or not there.
bool current_settled(const Restore& r) {
    return !r.saved_current || *r.saved_current < r.next || *r.saved_current >= r.saved.paths.size() ||
           r.current_failed;
}

// Without a saved current entry to wait for, the first restored one is current, from its start.
void settle_current(Engine& e) {
    if (e.current || e.queue.empty() || !current_settled(*e.restore)) return;
    e.current = e.queue.front()->id;
    e.position = 0.0;
    request_track_details(e);
}

// The paths to save while the restore runs: those not read yet go where they will be restored
// (after the entry restored last, and those after an entry read out of turn after that one), so
// that the saved order holds. The current index counts them too.
void saved_paths_while_restoring(const Engine& e, SessionRecord& record) {
    const Restore& r = *e.restore;
    record.queue.reserve(r.saved.paths.size() + e.queue.size());
    bool before_done = false;
    bool after_done = !r.read_first;
    const auto unread = [&](bool after_first) {
        for (std::size_t i = r.next; i < r.saved.paths.size(); ++i) {
            if (r.read_first == i || (r.read_first && (i > *r.read_first) != after_first)) continue;
            record.queue.emplace_back(r.saved.paths[i]);
        }
    };
    if (!r.anchor) unread(false), before_done = true;
    for (const SharedEntry& entry : e.queue) {
        if (e.current == entry->id) record.current = record.queue.size();
        record.queue.push_back(entry->path);
        if (!before_done && r.anchor == entry->id) unread(false), before_done = true;
        if (!after_done && r.first_id == entry->id) unread(true), after_done = true;
    }
    if (!before_done) unread(false);  // its place went with an entry removed meanwhile
    if (!after_done) unread(true);
    for (const std::string& path : e.missing_paths) record.queue.push_back(path);
}

// As a seek is: a saved position past the end of its track is the end.
void clamp_to_track(Engine& e, double duration) {
    if (duration > 0.0) e.position = std::min(e.position, duration);
}

}  // namespace

void restore_queue(Engine& e) {
    Restore& r = *e.restore;
    const TimePoint start = e.now();
    bool changed = false;
    for (std::size_t read = 0; r.next < r.saved.paths.size() && read < kRestoreBatch; ++read) {
        const std::size_t i = r.next++;
        if (r.read_first == i) {
            // Read already; the entries after it follow it, as in a restore without it.
            r.anchor = r.first_id;
            r.read_first.reset();
            continue;
        }
        changed = true;
        const std::string_view path = r.saved.paths[i];
        Result<QueueEntry> info = e.services->read_track_info(path);
        if (info.ok()) {
            QueueEntry entry = std::move(info).value();
            // Before the current entry read out of turn, the ids below its own are still free.
            entry.id = r.read_first && i < *r.read_first ? ++r.before_ids : ++e.id_counter;
            if (r.saved_current == i && !e.current) {
                e.current = entry.id;
                clamp_to_track(e, entry.duration);
            }
            const std::uint64_t id = entry.id;
            place_restored(e, std::move(entry));
            r.anchor = id;
        } else {
            e.missing_paths.emplace_back(path);
            set_status(e, "Some session files are unavailable; they stay saved.");
        }
        if (e.now() - start >= kRestoreSlice) break;
    }
    settle_current(e);
    if (changed) {
        // Published with the next snapshot that is due, not on every slice: the window rebuilds
        // rows for each queue it is sent, and commands must not wait behind a backlog of them.
        queue_changed(e);
        // The last track may be playing out of the ring: reopen it so that the new ones follow.
        if (!has_session(e) && e.playing) reprime_after_edit(e);
    }
    if (r.next < r.saved.paths.size()) return;

    e.restore.reset();
    e.ui_dirty = true;  // the whole queue at once
    // The saved queue's parse and its tag reads leave much memory free but held: give it back.
    ::malloc_trim(0);
    if (!e.current) e.position = 0.0;
    rebuild_shuffle_order(e);
}

void restore_current_first(Engine& e) {
    Restore& r = *e.restore;
    if (current_settled(r)) return;
    const std::size_t i = *r.saved_current;
    Result<QueueEntry> info = e.services->read_track_info(r.saved.paths[i]);
    if (!info.ok()) {
        r.current_failed = true;  // read again in turn, for the missing paths' order
        settle_current(e);
        return;
    }
    QueueEntry entry = std::move(info).value();
    clamp_to_track(e, entry.duration);
    // The id it has when every entry before it is readable; those get the ids below it.
    r.before_ids = e.id_counter;
    entry.id = e.id_counter = i + 1;
    e.current = r.first_id = entry.id;
    r.read_first = i;
    place_restored(e, std::move(entry));
    queue_changed(e);
}

std::unique_ptr<Engine> start_engine(EngineConfig config, std::unique_ptr<audio::OutputBackend> backend,
                                     std::shared_ptr<ShellServices> services, Clock now,
                                     std::optional<std::uint64_t> seed) {
    auto e = std::make_unique<Engine>();
    e->receiver = std::move(config.command_receiver);
    e->publisher = std::move(config.publisher);
    e->services = std::move(services);
    e->now = std::move(now);
    e->command_sender = std::move(config.command_sender);
    e->session_path = std::move(config.session_path);
    e->backend = std::move(backend);
    e->shared = std::make_shared<audio::SharedOutputState>();

    const float volume = std::isfinite(config.volume) ? std::clamp(config.volume, 0.0f, 1.0f) : kDefaultVolume;
    e->rng = seed.value_or(wall_clock_seed());
    if (e->rng == 0) e->rng = 1;

    if (!config.startup_notice.empty()) set_status(*e, std::move(config.startup_notice));
    e->cover_pending = NoCover{};
    e->position = (std::isfinite(config.position) && config.position > 0.0) ? config.position : 0.0;
    e->width = config.width;
    e->height = config.height;
    e->compact = config.compact;
    e->pinned = config.pinned;
    e->auto_float = config.auto_float;
    e->dark_mode = config.dark_mode;
    e->muted = config.muted;
    e->shuffle = config.shuffle;
    e->repeat = config.repeat;
    e->volume = volume;

    SavedQueue saved =
        config.read_saved_queue ? config.read_saved_queue() : SavedQueue::of(std::move(config.saved_queue));
    config.read_saved_queue = nullptr;  // what it kept goes with the restore
    e->restore = Restore{std::move(saved), config.saved_current};
    restore_queue(*e);
    if (e->restore && !e->current) restore_current_first(*e);

    e->shared->set_gain(volume * volume * volume);
    e->shared->muted.store(e->muted);
    request_track_details(*e);
    publish(*e);
    const TimePoint after = e->now();
    e->last_publish = after;
    e->last_save_check = after;
    e->last_device_check = after;
    return e;
}

std::chrono::milliseconds pass_wait(const Engine& e) {
    // Right after a jump the ring can still be full of frames the flush made stale, so the new
    // track got no slot yet. The callback drops them all in its next buffer: come back soon to
    // push the first new frames instead of leaving the device silent for a whole busy wait.
    const bool awaiting_first_frames = e.playing && e.decoder && e.segments.size() == 1 &&
                                       e.segments.front().frames == 0;
    if (awaiting_first_frames) return kRefillWait;
    if (e.restore) return std::chrono::milliseconds(0);  // the next slice of the saved queue waits
    const std::chrono::milliseconds wait = (e.playing || e.output_missing || e.opening) ? kBusyWait : kIdleWait;
    if (!e.held_start) return wait;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(held_start_due(e, false) - e.now());
    return std::clamp(left, std::chrono::milliseconds(0), wait);
}

void save_session(Engine& e) {
    SessionRecord record;
    record.queue_revision = e.queue_revision;
    if (e.restore) {
        saved_paths_while_restoring(e, record);
    } else {
        // A writer that keeps the text of these paths needs none of them: no copy of a long
        // queue every few seconds while it plays.
        if (!e.services->keeps_queue_text(e.queue_revision)) {
            record.queue.reserve(e.queue.size() + e.missing_paths.size());
            for (const SharedEntry& entry : e.queue) record.queue.push_back(entry->path);
            for (const std::string& path : e.missing_paths) record.queue.push_back(path);
        }
        record.current = current_index(e);
    }
    record.position = e.position;
    record.volume = e.volume;
    record.muted = e.muted;
    record.shuffle = e.shuffle;
    record.repeat = e.repeat;
    record.width = e.width;
    record.height = e.height;
    record.dark_mode = e.dark_mode;
    record.compact = e.compact;
    record.pinned = e.pinned;
    record.auto_float = e.auto_float;
    Result<SessionSaved> saved = e.services->save_session(record, e.session_path);
    if (saved.ok()) {
        e.session_dirty = false;
        if (!saved->notice.empty()) set_status(e, std::move(saved->notice));
    } else {
        set_status(e, saved.error());
    }
}

namespace {

// The commands that may pass a held start: jumps, seeks, play state and volume, the stuff of
// bursts. Any other is handled after the held start has been made, as it would be one by one.
bool passes_a_held_start(const EngineCommand& c) {
    return std::holds_alternative<cmd::Play>(c) || std::holds_alternative<cmd::Pause>(c) ||
           std::holds_alternative<cmd::TogglePlayPause>(c) || std::holds_alternative<cmd::Stop>(c) ||
           std::holds_alternative<cmd::Next>(c) || std::holds_alternative<cmd::Previous>(c) ||
           std::holds_alternative<cmd::PlayAt>(c) || std::holds_alternative<cmd::Seek>(c) ||
           std::holds_alternative<cmd::SeekBy>(c) || std::holds_alternative<cmd::SeekFraction>(c) ||
           std::holds_alternative<cmd::SetVolume>(c) || std::holds_alternative<cmd::ChangeVolume>(c) ||
           std::holds_alternative<cmd::ToggleMute>(c);
}

void handle_in_pass(Engine& e, EngineCommand command) {
    if (e.held_start && !passes_a_held_start(command)) make_held_start(e);
    handle_command(e, std::move(command));
}

}  // namespace

bool run_pass(Engine& e, CommandSource& source) {
    EngineCommand command;
    // Starts wait for every command of the pass, so that the track a burst ends on is the only
    // one opened.
    e.hold_starts = true;
    switch (source.wait(pass_wait(e), command)) {
        case RecvStatus::Disconnected:
            sync_position(e);
            save_session(e);
            return false;
        case RecvStatus::Timeout:
        case RecvStatus::Empty:
            break;
        case RecvStatus::Value:
            if (std::holds_alternative<cmd::Quit>(command)) {
                sync_position(e);
                save_session(e);
                return false;
            }
            handle_in_pass(e, std::move(command));
            break;
    }
    for (std::size_t i = 0; i < kDrainLimit; ++i) {
        const RecvStatus status = source.take(command);
        if (status != RecvStatus::Value) break;
        if (std::holds_alternative<cmd::Quit>(command)) {
            save_session(e);  // without the final sync: commands behind it stay unhandled
            return false;
        }
        handle_in_pass(e, std::move(command));
    }
    e.hold_starts = false;
    // A burst of jumps opens a track every so often, not one for each; meanwhile the passes do
    // only what costs little.
    if (e.held_start &&
        e.now() >= held_start_due(e, e.receiver.any_waiting([](const EngineCommand&) { return true; }))) {
        make_held_start(e);
    }
    if (e.restore) restore_queue(e);
    check_opening(e);

    sync_position(e);
    if (e.playing) fill_ring(e);
    notify_output(e);
    const TimePoint now = e.now();
    device_check(e, now);
    if (!e.status_text.empty() && now >= e.status_deadline) {
        e.status_text.clear();
        e.ui_dirty = true;
    }
    // A restore's progress (the queue changed, nothing else) waits for the same pace.
    if (e.ui_dirty || ((e.playing || e.queue_dirty) && now - e.last_publish >= kPublishInterval)) {
        publish(e);
        e.last_publish = now;
    }
    if (now - e.last_save_check >= kSaveInterval) {
        if (e.session_dirty || e.playing) save_session(e);
        e.last_save_check = now;
    }
    return true;
}

}  // namespace vesnel::engine
