// Keeping the output's ring topped up: pushes of pending frames, decoding rounds, track ends
// and the gapless continuation into the following track.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/engine_state.h"

namespace vesnel::engine {
namespace {

[[noreturn]] void broken_invariant(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void push_pending(Engine& e, std::size_t count) {
    if (e.segments.empty()) broken_invariant("pending frames without a segment");
    PlaybackSegment& back = e.segments.back();
    // Frame numbers are consecutive within the back segment, so one run covers them all.
    audio::push_frames(*e.output, e.generation, back.id, back.frames + 1,
                       e.pending_frames.data() + e.pending_read, count);
    back.frames += count;
    e.pending_read += count;
    if (e.pending_read == e.pending_frames.size()) {
        e.pending_frames.clear();
        e.pending_read = 0;
    }
}

// The follower of `track_id` in automatic mode, opened at 0; when it fails, the followers of
// the failed track in non-automatic mode (so that repeat-one does not retry it), at most as
// many tries as the queue has entries.
std::optional<OpenedAhead> open_follower(Engine& e, std::uint64_t track_id) {
    std::optional<std::uint64_t> follower = next_track(e, track_id, true);
    for (std::size_t attempt = 0; attempt < e.queue.size() && follower; ++attempt) {
        if (std::unique_ptr<decoder::DecoderSession> session = open_session(e, *follower, 0.0)) {
            return OpenedAhead{*follower, std::move(session)};
        }
        follower = next_track(e, *follower, false);
    }
    return std::nullopt;
}

// Decoding of the back segment's track is over; `error` is the cause when it failed.
void end_track(Engine& e, const std::string* error) {
    if (e.segments.empty()) broken_invariant("track end without a segment");
    PlaybackSegment& back = e.segments.back();
    back.is_final = true;
    const std::uint64_t track_id = back.track_id;
    if (error) {
        e.unplayable.insert(track_id);
        set_status(e, "Audio read error: " + *error);
    } else if (back.frames == 0 && back.start == 0.0) {
        e.unplayable.insert(track_id);
        set_status(e, "Skipped a track with no decodable audio.");
    }
    if (back.frames == 0) e.segments.pop_back();

    std::unique_ptr<decoder::DecoderSession> finished = std::move(e.decoder);
    std::optional<OpenedAhead> next = std::exchange(e.ahead, std::nullopt);
    if (next) {
        // Opened ahead: its converter may run on from the finished track's.
        next->session->continue_from(*finished);
        finished.reset();
    } else {
        finished.reset();
        next = open_follower(e, track_id);
    }
    if (next) {
        // Gapless continuation: the new segment's frames follow at once.
        install_session(e, next->track_id, std::move(next->session));
        return;
    }

    const bool audible = std::any_of(e.segments.begin(), e.segments.end(),
                                     [](const PlaybackSegment& s) { return s.frames > 0; });
    if (!audible) {
        // The queue has played out: a play-state change like the one sync_position reports.
        e.playing = false;
        e.ended = true;
        e.shared->paused.store(true);
        e.ui_dirty = true;
        e.play_state_changed = true;
    }
}

}  // namespace

void fill_ring(Engine& e) {
    if (!e.output) return;
    if (!e.decoder && e.pending_count() == 0) return;
    // A converted track's last frames are computed from its follower's first ones: the
    // follower is opened the first time the converter asks, and decoded ahead of the seam.
    const decoder::DecoderSession::FollowerSource follower = [&e]() -> decoder::DecoderSession* {
        if (!e.ahead) e.ahead = open_follower(e, e.segments.back().track_id);
        return e.ahead ? e.ahead->session.get() : nullptr;
    };
    for (std::size_t round = 0; round < kFillRounds; ++round) {
        const std::size_t free = audio::free_slots(*e.output);
        if (free == 0) return;
        if (e.pending_count() > 0) {
            push_pending(e, std::min(free, e.pending_count()));
            continue;
        }
        if (!e.decoder) return;
        Result<std::size_t> produced = e.decoder->next_chunk(e.pending_frames, follower);
        if (!produced.ok()) {
            // Frames the failed call may have appended belong to no heard segment.
            e.pending_frames.clear();
            e.pending_read = 0;
            const std::string cause = produced.error();
            end_track(e, &cause);
        } else if (*produced == 0) {
            // Still decoding towards a seek target: that took the round.
            if (!e.decoder->ended()) continue;
            end_track(e, nullptr);
        }
    }
}

}  // namespace vesnel::engine
