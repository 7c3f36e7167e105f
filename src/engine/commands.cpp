// The engine's reaction to each command. Every handling starts with a position sync and ends
// with ui_dirty and session_dirty; "handled as" recurses so each keeps its own frame.

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/defaults.h"
#include "engine/engine_state.h"

namespace vesnel::engine {

// Replaces any status text and marks it as not an info notice. run_pass clears it once
// kStatusLifetime has passed. The publisher, when present, also receives it as a notice.
void set_status(Engine& e, std::string text) {
    e.status_text = std::move(text);
    e.status_is_info = false;
    e.status_deadline = e.now() + kStatusLifetime;
    e.ui_dirty = true;
    if (e.publisher) e.publisher->notice(e.status_text);
}

// Empty when no track is current; otherwise whatever index_of finds for the current id, which can
// also be empty.
std::optional<std::size_t> current_index(const Engine& e) {
    if (!e.current) return std::nullopt;
    return index_of(e, *e.current);
}

// The revision lets save_session ask the writer (keeps_queue_text) whether it already holds this
// queue's text, and skip copying the paths.
void queue_changed(Engine& e) {
    e.queue_dirty = true;
    ++e.queue_revision;
}

// Reopens the current track at the freshly synced position so the edited queue or mode decides
// what follows. It does so only when has_lookahead holds or no session is open, and only with both
// a current track and an output.
void reprime_after_edit(Engine& e) {
    sync_position(e);
    if ((has_lookahead(e) || !has_session(e)) && e.current && e.output) {
        start_track(e, *e.current, e.position, e.playing);
    }
    e.ui_dirty = true;
    e.session_dirty = true;
}

// Outside a pass (hold_starts false) the track plays at once. Inside a pass, begin_track_start
// records the jump, and opening waits for make_held_start, so a burst of jumps opens only the
// track it ends on.
void start_track(Engine& e, std::uint64_t id, double start, bool play) {
    if (!e.hold_starts) {
        play_track(e, id, start, play);
        return;
    }
    // Compared before begin_track_start runs, against the track that was current until now.
    const bool other_track = e.current != id;
    std::shared_ptr<const decoder::SourceFile> file = begin_track_start(e, id, start, play);
    if (other_track) {
        // The cover goes now; its loader starts for the track the held start opens.
        e.cover_requested_for.reset();
        e.cover_pending = NoCover{};
        e.cover_url.reset();
    }
    // Without an output nothing is held; the track stays current but paused.
    if (!ensure_output(e)) {
        e.playing = false;  // current where it is; the loop retries the output
        e.held_start.reset();
        return;
    }
    // The first start of a hold sets `since`; later starts keep it, so held_start_due does not
    // move with every command.
    if (!e.held_start) e.held_start = HeldStart{e.now()};
    // A file opened already is kept with its track id. A later start for another track with no
    // file drops the old one, so it is never handed to a different track.
    if (file) {
        e.held_start->file_track = id;
        e.held_start->file = std::move(file);
    } else if (e.held_start->file_track != id) {
        e.held_start->file.reset();
    }
}

// The held start is taken out first, so it is gone whatever happens. The current track then plays
// at the present position and play state, reusing the held file only if it belongs to that track.
void make_held_start(Engine& e) {
    const std::optional<HeldStart> held = std::exchange(e.held_start, std::nullopt);
    // A Stop or a clear since ends it, and so does a start made meanwhile (a reconnection).
    if (!held || !e.current || e.ended || has_session(e)) return;
    e.last_held_start = e.now();
    play_track(e, *e.current, e.position, e.playing, held->file_track == *e.current ? held->file : nullptr);
}

// With commands waiting, the start is due kHoldLimit after the hold began. Otherwise it counts
// from the earlier of that and the last start made. Example with limit L: held since 100 ms and
// last made at 40 ms gives 40+L when idle, and 100+L while commands wait.
TimePoint held_start_due(const Engine& e, bool commands_waiting) {
    const TimePoint since = e.held_start ? e.held_start->since : e.now();
    return commands_waiting ? since + kHoldLimit : std::min(since, e.last_held_start) + kHoldLimit;
}

namespace {

// From 0 s, keeping the play state; nothing happens when no track is current.
void restart(Engine& e) {
    if (e.current) start_track(e, *e.current, 0.0, e.playing);
}

// One overload per command. A command handled as another calls handle_command again, so the inner
// one gets its own position sync and dirty marks.
struct Handler {
    Engine& e;

    // Already playing: only the flag is set. An open session that has not ended is unpaused.
    // Otherwise the current track, or else the first entry, starts (from 0 s after an end), with
    // its unplayable mark cleared so it gets another try.
    void operator()(cmd::Play) {
        if (e.playing) {
            e.play_state_changed = true;
            return;
        }
        if (has_session(e) && !e.ended) {
            e.playing = true;
            // A track still opening sounds once it is open.
            if (e.decoder) e.shared->paused.store(false);
            e.play_state_changed = true;
            return;
        }
        std::optional<std::uint64_t> target = e.current;
        if (!target && !e.queue.empty()) target = e.queue.front()->id;
        if (!target) {
            e.play_state_changed = true;
            return;
        }
        e.unplayable.erase(*target);
        start_track(e, *target, e.ended ? 0.0 : e.position, true);
        e.play_state_changed = true;
    }

    // Also cancels the resume that a reconnected output would otherwise make.
    void operator()(cmd::Pause) {
        e.playing = false;
        e.resume_after_reconnect = false;
        e.shared->paused.store(true);
        e.play_state_changed = true;
    }

    void operator()(cmd::TogglePlayPause) {
        if (e.playing) {
            handle_command(e, cmd::Pause{});
        } else {
            handle_command(e, cmd::Play{});
        }
    }

    // Marks the track ended, so the next Play starts it from 0 s instead of resuming.
    void operator()(cmd::Stop) {
        e.shared->paused.store(true);
        flush_output(e);
        e.playing = false;
        e.ended = true;
        e.output_missing = false;
        e.resume_after_reconnect = false;
        e.position = 0.0;
        e.play_state_changed = true;
    }

    // The output is flushed even when no track is current. When no next track exists, the command
    // is handled as Stop.
    void operator()(cmd::Next) {
        flush_output(e);
        if (!e.current) return;
        if (const std::optional<std::uint64_t> id = next_track(e, *e.current, false)) {
            start_track(e, *id, 0.0, true);
        } else {
            handle_command(e, cmd::Stop{});
        }
    }

    // More than 3 s into a track, Previous restarts it. In shuffle mode it steps back through the
    // history instead, and otherwise through the queue according to the repeat mode.
    void operator()(cmd::Previous) {
        if (e.position > 3.0) {
            restart(e);
            return;
        }
        if (e.shuffle) {
            if (e.history.empty()) {
                restart(e);
                return;
            }
            const std::uint64_t id = e.history.back();
            e.history.pop_back();
            // An id popped from the history whose entry has since been removed restarts the
            // current track instead.
            if (find_entry(e, id) == nullptr) {
                restart(e);
                return;
            }
            // Taken after the pop, so anything start_track appends to the history is cut off
            // again.
            const std::size_t length = e.history.size();
            start_track(e, id, 0.0, true);
            // Going back walks the history like a stack: the track left behind is not recorded.
            if (e.history.size() > length) e.history.resize(length);
            return;
        }
        if (const std::optional<std::uint64_t> id = previous_entry_id(current_index(e), e.queue, e.repeat)) {
            start_track(e, *id, 0.0, true);
        } else {
            restart(e);
        }
    }

    // An index past the end is ignored.
    void operator()(cmd::PlayAt c) {
        if (c.index >= e.queue.size()) return;
        const std::uint64_t id = e.queue[c.index]->id;
        e.unplayable.erase(id);
        start_track(e, id, 0.0, true);
    }

    // Non-finite targets are ignored. With a known duration the target is clamped to [0,
    // duration]: Seek 500 on a 240 s track starts at 240, and Seek -5 starts at 0.
    void operator()(cmd::Seek c) {
        if (!std::isfinite(c.seconds) || !e.current) return;
        const QueueEntry* entry = find_entry(e, *e.current);
        if (entry == nullptr) return;
        double start = std::max(c.seconds, 0.0);
        if (entry->duration > 0.0) start = std::min(start, entry->duration);
        start_track(e, *e.current, start, e.playing);
    }

    // Relative to the position synced at the start of this handling.
    void operator()(cmd::SeekBy c) { handle_command(e, cmd::Seek{e.position + c.delta}); }

    // The fraction is clamped to [0, 1] and scaled by the duration; for example, 0.5 of a 200 s
    // track becomes Seek 100.
    void operator()(cmd::SeekFraction c) {
        if (!e.current) return;
        const QueueEntry* entry = find_entry(e, *e.current);
        if (entry == nullptr) return;
        // NaN survives the clamp and is ignored by Seek.
        const double fraction = std::isnan(c.fraction) ? std::nan("") : std::clamp(double{c.fraction}, 0.0, 1.0);
        handle_command(e, cmd::Seek{fraction * entry->duration});
    }

    // The gain is the cube of the volume, so 0.5 gives 0.125. Raising the volume above 0 also
    // unmutes.
    void operator()(cmd::SetVolume c) {
        if (!std::isfinite(c.volume)) return;
        e.volume = std::clamp(c.volume, 0.0f, 1.0f);
        e.shared->set_gain(e.volume * e.volume * e.volume);
        if (e.muted && e.volume > 0.0f) {
            e.muted = false;
            e.shared->muted.store(false);
        }
    }

    // The sum is clamped by SetVolume: 0.95 + 0.1 gives 1.0.
    void operator()(cmd::ChangeVolume c) { handle_command(e, cmd::SetVolume{e.volume + c.delta}); }

    void operator()(cmd::ToggleMute) {
        e.muted = !e.muted;
        e.shared->muted.store(e.muted);
    }

    void operator()(cmd::ToggleShuffle) {
        if (has_lookahead(e) || !has_session(e)) flush_output(e);
        e.shuffle = !e.shuffle;
        rebuild_shuffle_order(e);
        reprime_after_edit(e);
    }

    // Cycles Off, then All, then One, then back to Off.
    void operator()(cmd::CycleRepeat) {
        switch (e.repeat) {
            case RepeatMode::Off: e.repeat = RepeatMode::All; break;
            case RepeatMode::All: e.repeat = RepeatMode::One; break;
            case RepeatMode::One: e.repeat = RepeatMode::Off; break;
        }
        reprime_after_edit(e);
    }

    // Ids come from ++id_counter, so each new entry gets a fresh id larger than any given before.
    void operator()(cmd::AddTracks c) {
        const std::size_t before = e.queue.size();
        std::vector<std::uint64_t> ids;
        ids.reserve(c.entries.size());
        for (QueueEntry& entry : c.entries) {
            entry.id = ++e.id_counter;
            ids.push_back(entry.id);
            e.queue.push_back(std::make_shared<const QueueEntry>(std::move(entry)));
        }
        queue_changed(e);
        // With nothing current, the first queue entry becomes current and the shuffle order is
        // built anew.
        if (!e.current && !e.queue.empty()) {
            e.current = e.queue.front()->id;
            request_track_details(e);
            rebuild_shuffle_order(e);  // the whole order anew: nothing to insert the new ids into
        } else {
            insert_at_random(e, ids);
        }
        // `before` is the index of the first added entry; the comparison also skips an empty
        // batch.
        if (c.play_first && before < e.queue.size()) {
            handle_command(e, cmd::PlayAt{before});
        } else if (!has_session(e) && e.playing) {
            // The last track is playing out of the ring: reopen it so the new entries follow.
            reprime_after_edit(e);
        }
    }

    // The id also leaves the shuffle order and the history, so neither Previous nor shuffle can
    // reach it.
    void operator()(cmd::RemoveAt c) {
        if (c.index >= e.queue.size()) return;
        const std::uint64_t id = e.queue[c.index]->id;
        e.queue.erase(e.queue.begin() + static_cast<std::ptrdiff_t>(c.index));
        queue_changed(e);
        remove_id(e.shuffle_order, id);
        remove_id(e.history, id);
        if (e.current && *e.current == id) {
            flush_output(e);
            if (e.queue.empty()) {
                e.current.reset();
                e.position = 0.0;
                handle_command(e, cmd::Stop{});
                request_track_details(e);
            } else {
                // The entry that slid into the removed index becomes current, or the new last one:
                // removing index 4 of 5 gives min(4, 3) = 3.
                const std::size_t at = std::min(c.index, e.queue.size() - 1);
                const std::uint64_t next = e.queue[at]->id;
                e.current = next;
                e.position = 0.0;
                start_track(e, next, 0.0, e.playing);
            }
        } else {
            reprime_after_edit(e);
        }
    }

    // Moves one entry and shifts those between. In [A,B,C,D,E], 1→3 gives [A,C,D,B,E] and 3→1
    // gives [A,D,B,C,E].
    void operator()(cmd::MoveEntry c) {
        const std::size_t n = e.queue.size();
        if (c.from >= n || c.to >= n || c.from == c.to) return;
        const auto from = e.queue.begin() + static_cast<std::ptrdiff_t>(c.from);
        const auto to = e.queue.begin() + static_cast<std::ptrdiff_t>(c.to);
        if (c.from < c.to) {
            std::rotate(from, from + 1, to + 1);
        } else {
            std::rotate(to, from, from + 1);
        }
        queue_changed(e);
        reprime_after_edit(e);
    }

    // Handled as Stop first, so the output is flushed and playback ended before the queue empties.
    void operator()(cmd::ClearQueue) {
        handle_command(e, cmd::Stop{});
        e.queue.clear();
        e.current.reset();
        e.shuffle_order.clear();
        e.history.clear();
        e.unplayable.clear();
        e.missing_paths.clear();
        e.restore.reset();  // nothing of the saved queue comes back after a clear
        queue_changed(e);
        request_track_details(e);
    }

    // Counts overlapping scans; an unmatched end never takes the count below zero.
    void operator()(cmd::ScanActivity c) {
        if (c.active) {
            ++e.scan_count;
        } else if (e.scan_count > 0) {
            --e.scan_count;
        }
    }

    void operator()(cmd::SetStatus c) { set_status(e, std::move(c.text)); }

    // Art for a track that is no longer current is dropped. cover_url is replaced even when no
    // cover came.
    void operator()(cmd::CoverArtLoaded c) {
        if (!e.current || *e.current != c.track_id) return;
        e.cover_url = e.services->save_now_playing_art(c.cover, e.session_path);
        if (c.cover) {
            e.cover_pending = std::move(*c.cover);
        } else {
            e.cover_pending = NoCover{};
        }
    }

    // Ignored in compact view and below the minimum size, so the saved size stays a usable full
    // window.
    void operator()(cmd::WindowSize c) {
        if (e.compact) return;
        if (!(c.height >= kMinWindowHeight) || !(c.width >= kMinWindowWidth)) return;
        e.width = c.width;
        e.height = c.height;
    }

    void operator()(cmd::SetViewFlags c) {
        e.compact = c.compact;
        e.pinned = c.pinned;
        e.auto_float = c.auto_float;
        e.dark_mode = c.dark_mode;
    }

    void operator()(cmd::Quit) {}  // the loop ends the engine; never handed here
};

}  // namespace

// The position is synced before the handler, so every handler sees it current. Both dirty marks
// are set afterwards, whatever the handler did.
void handle_command(Engine& e, EngineCommand command) {
    sync_position(e);
    std::visit(Handler{e}, std::move(command));
    e.ui_dirty = true;
    e.session_dirty = true;
}

}  // namespace vesnel::engine
