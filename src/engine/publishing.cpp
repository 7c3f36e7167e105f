// Building the one record the engine publishes, and handing it to the run's publisher.

#include "engine/engine_state.h"

namespace vesnel::engine {

EngineSnapshot build_snapshot(Engine& e) {
    EngineSnapshot s;
    if (e.queue_dirty) {
        e.published_queue = QueueList(e.queue, e.published_queue);  // new chunks only where it changed
        s.queue = e.published_queue;
    }
    if (e.current && !e.queue.empty()) {
        s.current_index = current_index(e);
        if (s.current_index) s.current_entry = *e.queue[*s.current_index];
    }
    s.status_text = e.status_text;
    s.status_is_info = e.status_is_info;
    s.cover_url = e.cover_url;
    // The pending cover change goes to exactly one snapshot, delivered or not.
    s.cover_update = std::move(e.cover_pending);
    e.cover_pending = CoverUnchanged{};
    s.position = e.position;
    s.volume = e.volume;
    s.playing = e.playing;
    s.ended = e.ended;
    s.muted = e.muted;
    s.shuffle = e.shuffle;
    s.repeat = e.repeat;
    s.underruns = e.shared->underruns.load();
    s.output_rate = e.output ? e.output->sample_rate : 0;
    s.scanning = e.scan_count > 0;
    s.play_state_changed = e.play_state_changed;
    return s;
}

void publish(Engine& e) {
    EngineSnapshot snapshot = build_snapshot(e);
    if (e.publisher) e.publisher->publish(std::move(snapshot));
    e.queue_dirty = false;
    e.ui_dirty = false;
    e.play_state_changed = false;
}

}  // namespace vesnel::engine
