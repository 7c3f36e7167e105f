/*
 * Builds the engine's start record from the loaded session: the queue and its unread text are
 * moved in, the settings copied, and the notice and session path added.
 */
#include "session/engine_config.h"

#include "session/queue_line.h"

namespace vesnel::session {

engine::EngineConfig engine_config(LoadedSession& loaded, const std::filesystem::path& session_path) {
    Session& s = loaded.session;
    engine::EngineConfig config;
    config.saved_queue = std::move(s.queue);
    // Reset after the move so the session holds a defined empty queue rather than a moved-from
    // one.
    s.queue = {};
    if (loaded.queue_text) {
        // The queue text is moved into the callback, leaving loaded.queue_text empty; its paths
        // are made only when the engine calls it.
        config.read_saved_queue = [text = std::move(loaded.queue_text)] {
            return engine::SavedQueue{text, text->paths_in_place()};
        };
    }
    config.saved_current = s.current;
    config.position = s.position;
    config.volume = s.volume;
    config.width = s.width;
    config.height = s.height;
    config.muted = s.muted;
    config.shuffle = s.shuffle;
    config.repeat = s.repeat;
    config.compact = s.compact;
    config.pinned = s.pinned;
    config.auto_float = s.auto_float;
    config.dark_mode = s.dark_mode;
    config.startup_notice = loaded.notice;
    config.session_path = session_path;
    return config;
}

}  // namespace vesnel::session
