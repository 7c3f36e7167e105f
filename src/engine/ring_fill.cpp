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
        // A follower still opening comes when it is open, after what the ring holds.
        if (e.opening) return;
        OpenOutcome follower = open_follower(e, track_id);
        if (follower.pending) return;
        if (follower.session) next = OpenedAhead{follower.track_id, std::move(follower.session)};
    }
    if (next) {
        // Gapless continuation: the new segment's frames follow at once.
        install_session(e, next->track_id, std::move(next->session));
        return;
    }
    end_if_played_out(e);
}

}  // namespace

void end_if_played_out(Engine& e) {
    const bool audible = std::any_of(e.segments.begin(), e.segments.end(),
                                     [](const PlaybackSegment& s) { return s.frames > 0; });
    if (audible) return;
    // The queue has played out: a play-state change like the one sync_position reports.
    e.playing = false;
    e.ended = true;
    e.shared->paused.store(true);
    e.ui_dirty = true;
    e.play_state_changed = true;
}

void fill_ring(Engine& e) {
    if (!e.output) return;
    if (!e.decoder && e.pending_count() == 0) return;
    // A converted track's last frames are computed from its follower's first ones: the
    // follower is opened the first time the converter asks, and decoded ahead of the seam.
    // One that is still opening then is none: the converter's tail is pushed out by zeros.
    const decoder::DecoderSession::FollowerSource follower = [&e]() -> decoder::DecoderSession* {
        if (!e.ahead && !e.opening) {
            OpenOutcome opened = open_follower(e, e.segments.back().track_id);
            if (opened.session) e.ahead = OpenedAhead{opened.track_id, std::move(opened.session)};
        }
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
