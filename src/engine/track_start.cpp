// Starting a track (with the skip to the next playable one), opening a decoder session, and
// the cover request that follows every change of the current track.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <variant>

#include "engine/engine_state.h"

namespace vesnel::engine {

void request_track_details(Engine& e) {
    if (e.cover_requested_for == e.current) return;
    e.cover_requested_for = e.current;
    e.cover_pending = NoCover{};
    e.cover_url.reset();
    if (!e.current) return;
    const QueueEntry* entry = find_entry(e, *e.current);
    if (entry == nullptr) return;
    e.services->start_cover_loader(e.command_sender, entry->path, entry->id);
}

std::unique_ptr<decoder::DecoderSession> open_session(Engine& e, std::uint64_t track_id, double start,
                                                      std::shared_ptr<const decoder::SourceFile> file) {
    const std::optional<std::size_t> index = index_of(e, track_id);
    if (!index) return nullptr;
    const SharedEntry entry = e.queue[*index];
    if (!e.output) {
        std::fputs("open a track without an output\n", stderr);
        std::abort();
    }
    // A Quit that arrives meanwhile ends a slow open at once: the engine is on its way out.
    decoder::OpenBounds bounds;
    bounds.give_up = [&e] {
        return e.receiver.any_waiting([](const EngineCommand& c) { return std::holds_alternative<cmd::Quit>(c); });
    };
    Result<std::unique_ptr<decoder::DecoderSession>> opened =
        file ? decoder::DecoderSession::open(std::move(file), start, e.output->sample_rate, std::move(bounds))
             : decoder::DecoderSession::open(entry->path, start, e.output->sample_rate, std::move(bounds));
    if (!opened.ok()) {
        if (opened.error() == decoder::DecoderSession::kOpenGivenUp) return nullptr;  // no fault of the track
        e.unplayable.insert(track_id);
        set_status(e, "Skipped " + entry->title + ": " + opened.error());
        return nullptr;
    }
    std::unique_ptr<decoder::DecoderSession> session = std::move(opened).value();
    const double duration = session->duration();
    if (duration > 0.0 && std::abs(duration - entry->duration) > 0.001) {
        QueueEntry corrected = *entry;  // shared entries never change: the queue takes a new one
        corrected.duration = duration;
        e.queue[*index] = std::make_shared<const QueueEntry>(std::move(corrected));
        e.queue_dirty = true;
    }
    return session;
}

void install_session(Engine& e, std::uint64_t track_id, std::unique_ptr<decoder::DecoderSession> session) {
    ++e.segment_counter;
    e.segments.push_back(PlaybackSegment{e.segment_counter, track_id, session->start(), 0, false, session->file()});
    e.pending_frames.clear();
    e.pending_read = 0;
    e.decoder = std::move(session);
}

bool open_track(Engine& e, std::uint64_t track_id, double start, std::shared_ptr<const decoder::SourceFile> file) {
    std::unique_ptr<decoder::DecoderSession> session = open_session(e, track_id, start, std::move(file));
    if (!session) return false;
    install_session(e, track_id, std::move(session));
    return true;
}

bool has_lookahead(const Engine& e) { return e.segments.size() >= 2 || e.ahead.has_value(); }

namespace {

// The file of the current track `id` while its frames are in the ring or it is being decoded.
std::shared_ptr<const decoder::SourceFile> open_file_of(const Engine& e, std::uint64_t id) {
    if (!e.current || *e.current != id) return nullptr;
    for (const PlaybackSegment& s : e.segments) {
        if (s.track_id == id && s.file) return s.file;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<const decoder::SourceFile> begin_track_start(Engine& e, std::uint64_t id, double start, bool play) {
    sync_position(e);
    if (e.current && *e.current != id) record_history(e, *e.current);
    // A jump within the playing track reads the file that plays, whatever its path is now.
    std::shared_ptr<const decoder::SourceFile> playing_file = open_file_of(e, id);
    e.shared->paused.store(true);
    flush_output(e);
    if (e.shuffle) remove_id(e.shuffle_order, id);

    e.current = id;
    e.position = (std::isnan(start) || start < 0.0) ? 0.0 : start;
    e.ended = false;
    e.playing = play;
    e.ui_dirty = true;
    e.play_state_changed = true;
    e.session_dirty = true;
    return playing_file;
}

void play_track(Engine& e, std::uint64_t id, double start, bool play, std::shared_ptr<const decoder::SourceFile> file) {
    std::shared_ptr<const decoder::SourceFile> playing_file = begin_track_start(e, id, start, play);
    if (file) playing_file = std::move(file);
    request_track_details(e);

    if (!ensure_output(e)) {
        e.playing = false;
        return;
    }

    std::optional<std::uint64_t> candidate = id;
    double candidate_start = start;
    for (std::size_t attempt = 0; attempt < e.queue.size() && candidate; ++attempt) {
        if (open_track(e, *candidate, candidate_start, std::exchange(playing_file, nullptr))) {
            if (*candidate != id) {
                e.current = *candidate;
                e.position = 0.0;
                request_track_details(e);
            }
            fill_ring(e);
            e.shared->paused.store(!e.playing);
            return;
        }
        candidate = next_track(e, *candidate, false);
        candidate_start = 0.0;
    }
    e.playing = false;
    e.ended = true;
    e.output_missing = false;
}

}  // namespace vesnel::engine
