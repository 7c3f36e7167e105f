// Opening the output lazily, watching the default device, and reconnecting where playback was.

#include "engine/engine_state.h"

namespace vesnel::engine {
namespace {

// Reads the four shared fields that a stream is woken for, to compare with what it was last woken
// for.
StreamNotice current_notice(const audio::SharedOutputState& shared) {
    return StreamNotice{shared.generation.load(), shared.gain_bits.load(), shared.paused.load(), shared.muted.load()};
}

}  // namespace

bool ensure_output(Engine& e) {
    if (e.output) return true;
    Result<audio::OutputHandle> opened = e.backend->open_default_output(e.shared);
    if (opened.ok()) {
        e.output.emplace(std::move(opened).value());
        e.output_missing = false;
        // A new stream reads the shared state when it starts.
        e.stream_told = current_notice(*e.shared);
        return true;
    }
    set_status(e, opened.error());
    // Only the first failure in a row records the playing state to restore, so later retries
    // (after reconnect_output has set playing to false) cannot overwrite it.
    if (!e.output_missing) e.resume_after_reconnect = e.playing;
    e.output_missing = true;
    return false;
}

void device_check(Engine& e, TimePoint now) {
    // The exchange clears the callback's flag, so each flagged change leads to one reconnection.
    const bool flagged = e.shared->device_changed.exchange(false);
    if (now - e.last_device_check >= kDeviceCheckInterval) {
        bool changed = false;
        if (e.output) {
            const std::optional<std::string> name = e.backend->default_output_name();
            // No default device (no name) counts as a change.
            changed = !name || *name != e.output->device_name;
        }
        if (changed || flagged || e.output_missing) reconnect_output(e);
        e.last_device_check = now;
    } else if (flagged) {
        reconnect_output(e);
        e.last_device_check = now;
    }
}

void reconnect_output(Engine& e) {
    // While the output is missing, playing may already be false from a failed attempt, so the
    // remembered state is used.
    const bool keep = e.output_missing ? e.resume_after_reconnect : e.playing;
    // Synced before the flush, whose new generation would make sync_position ignore the cursor.
    sync_position(e);
    e.shared->paused.store(true);
    flush_output(e);
    e.output.reset();
    e.resume_after_reconnect = keep;
    if (ensure_output(e)) {
        if (e.current) play_track(e, *e.current, e.position, keep);
        set_status(e, "Audio output reconnected.");
        e.status_is_info = true;
    } else {
        e.playing = false;
        e.play_state_changed = true;
    }
}

void notify_output(Engine& e) {
    if (!e.output) return;
    const StreamNotice notice = current_notice(*e.shared);
    bool wake = notice != e.stream_told;
    // The request is cleared only when frames exist; with an empty ring it stays set for a later
    // call.
    if (e.shared->wants_frames.load() && audio::ring_holds_frames(*e.output)) {
        e.shared->wants_frames.store(false);
        wake = true;
    }
    if (!wake) return;
    e.stream_told = notice;
    e.output->stream->wake();
}

}  // namespace vesnel::engine
