// Keeping the engine's position in step with the play cursor, and throwing away everything
// between the decoder and the device.

#include <algorithm>

#include "engine/engine_state.h"

namespace vesnel::engine {

void sync_position(Engine& e) {
    const std::uint32_t rate = e.output ? e.output->sample_rate : 48000;
    const audio::PlayCursor cursor = e.shared->heard_cursor(
        std::chrono::duration_cast<std::chrono::nanoseconds>(e.now().time_since_epoch()).count(), rate);
    // A cursor of an older generation names a frame from before the last flush.
    if (cursor.generation != e.generation) return;
    if (e.segments.empty()) return;
    const auto it = std::find_if(e.segments.begin(), e.segments.end(),
                                 [&](const PlaybackSegment& s) { return s.id == cursor.segment; });
    if (it == e.segments.end()) return;
    e.segments.erase(e.segments.begin(), it);
    const PlaybackSegment& front = e.segments.front();

    e.position = front.start + static_cast<double>(cursor.frame) / rate;

    if (!e.current || *e.current != front.track_id) {
        // Gapless switch: the first frame of the next track has been heard.
        if (e.current) record_history(e, *e.current);
        e.current = front.track_id;
        e.ui_dirty = true;
        request_track_details(e);
    }

    if (e.segments.size() == 1 && front.is_final && cursor.frame >= front.frames && !e.decoder &&
        e.pending_count() == 0 && e.playing) {
        e.playing = false;
        e.ended = true;
        e.shared->paused.store(true);
        e.ui_dirty = true;
        e.play_state_changed = true;
        e.session_dirty = true;
    }
}

void flush_output(Engine& e) {
    if (e.shuffle) {
        // Newest first, so the earliest look-ahead track ends on top and comes next.
        auto give_back = [&](std::uint64_t id) {
            if (e.current && *e.current == id) return;
            if (std::find(e.shuffle_order.begin(), e.shuffle_order.end(), id) != e.shuffle_order.end()) return;
            e.shuffle_order.push_back(id);
        };
        if (e.ahead) give_back(e.ahead->track_id);
        for (std::size_t i = e.segments.size(); i-- > 1;) give_back(e.segments[i].track_id);
    }
    ++e.generation;
    e.shared->generation.store(e.generation);
    // A stream with a buffer of its own drops its stale frames while the next track opens.
    notify_output(e);
    e.ahead.reset();
    e.decoder.reset();
    e.pending_frames.clear();
    e.pending_read = 0;
    e.segments.clear();
}

}  // namespace vesnel::engine
