// Start-up from the config, one pass of the engine loop, and the session save.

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

    for (std::size_t i = 0; i < config.saved_queue.size(); ++i) {
        const std::filesystem::path& path = config.saved_queue[i];
        Result<QueueEntry> info = e->services->read_track_info(path);
        if (info.ok()) {
            QueueEntry entry = std::move(info).value();
            entry.id = ++e->id_counter;
            if (config.saved_current == i) e->current = entry.id;
            e->queue.push_back(std::move(entry));
        } else {
            e->missing_paths.push_back(path);
            set_status(*e, "Some session files are unavailable; they stay saved.");
        }
    }
    if (!e->current) {
        if (!e->queue.empty()) e->current = e->queue.front().id;
        e->position = 0.0;
    } else if (const QueueEntry* entry = find_entry(*e, *e->current); entry && entry->duration > 0.0) {
        // As a seek is: a saved position past the end is the end.
        e->position = std::min(e->position, entry->duration);
    }

    e->shared->set_gain(volume * volume * volume);
    e->shared->muted.store(e->muted);
    rebuild_shuffle_order(*e);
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
    return (e.playing || e.output_missing) ? kBusyWait : kIdleWait;
}

void save_session(Engine& e) {
    SessionRecord record;
    record.queue.reserve(e.queue.size() + e.missing_paths.size());
    for (const QueueEntry& entry : e.queue) record.queue.push_back(entry.path);
    for (const std::filesystem::path& path : e.missing_paths) record.queue.push_back(path);
    record.current = current_index(e);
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

bool run_pass(Engine& e, CommandSource& source) {
    EngineCommand command;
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
            handle_command(e, std::move(command));
            break;
    }
    for (std::size_t i = 0; i < kDrainLimit; ++i) {
        const RecvStatus status = source.take(command);
        if (status != RecvStatus::Value) break;
        if (std::holds_alternative<cmd::Quit>(command)) {
            save_session(e);  // without the final sync: commands behind it stay unhandled
            return false;
        }
        handle_command(e, std::move(command));
    }

    sync_position(e);
    if (e.playing) fill_ring(e);
    notify_output(e);
    const TimePoint now = e.now();
    device_check(e, now);
    if (!e.status_text.empty() && now >= e.status_deadline) {
        e.status_text.clear();
        e.ui_dirty = true;
    }
    if (e.ui_dirty || (e.playing && now - e.last_publish >= kPublishInterval)) {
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
