// Starting a track (with the skip to the next playable one), opening decoder sessions on a
// worker so that a slow disk never stops the engine, and the cover request that follows every
// change of the current track.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <variant>

#include "common/display_text.h"
#include "common/thread.h"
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

void install_session(Engine& e, std::uint64_t track_id, std::unique_ptr<decoder::DecoderSession> session) {
    ++e.segment_counter;
    e.segments.push_back(PlaybackSegment{e.segment_counter, track_id, session->start(), 0, false, session->file()});
    e.pending_frames.clear();
    e.pending_read = 0;
    e.decoder = std::move(session);
}

bool has_lookahead(const Engine& e) {
    return e.segments.size() >= 2 || e.ahead.has_value() || (e.opening && e.opening->follows);
}

bool has_session(const Engine& e) { return e.decoder != nullptr || (e.opening && !e.opening->follows); }

namespace {

// Where an open under way came from, to go on with it when its answer comes.
struct OpenPurpose {
    bool follows = false;
    std::uint64_t asked = 0;
    std::size_t tries = 0;
};

// Starts the open of `track_id` on a worker thread of its own: reading `file` when given, else
// the entry's path. The worker is detached; dropping what it returns gives it up.
TrackOpening start_open(Engine& e, const QueueEntry& entry, double start,
                        std::shared_ptr<const decoder::SourceFile> file, OpenPurpose purpose) {
    auto [answer_to, answer] = make_channel<OpenAnswer>();
    TrackOpening o;
    o.track_id = entry.id;
    o.follows = purpose.follows;
    o.asked = purpose.asked;
    o.tries = purpose.tries;
    o.began = o.progressed = e.now();
    o.answer = std::move(answer);
    o.bytes_read = file ? file->bytes_read() : std::make_shared<std::atomic<std::uint64_t>>(0);
    o.bytes = o.bytes_read->load(std::memory_order_relaxed);
    o.give_up = TrackOpening::GiveUp(std::make_shared<std::atomic<bool>>(false));
    decoder::OpenBounds bounds;
    bounds.bytes_read = o.bytes_read;
    bounds.give_up = [flag = o.give_up.flag] { return flag->load(); };
    const std::uint32_t rate = e.output->sample_rate;
    start_detached_thread("rovu-open", kThreadStack, "start a track open",
                          [path = std::filesystem::path(entry.path), file = std::move(file), start, rate,
                           bounds = std::move(bounds), answer_to = std::move(answer_to)]() mutable {
                              OpenAnswer opened =
                                  file ? decoder::DecoderSession::open(std::move(file), start, rate, std::move(bounds))
                                       : decoder::DecoderSession::open(path, start, rate, std::move(bounds));
                              // A given-up open's answer goes nowhere and is dropped here.
                              (void)answer_to.send(std::move(opened));
                          });
    return o;
}

// The session of an open that has answered, taken into the engine: the queue's length
// corrected as the container counts it. Null when it failed (the track marked unplayable, the
// skip message shown) or the track has left the queue meanwhile.
std::unique_ptr<decoder::DecoderSession> take_answer(Engine& e, std::uint64_t track_id, OpenAnswer opened) {
    const std::optional<std::size_t> index = index_of(e, track_id);
    if (!index) return nullptr;
    const SharedEntry entry = e.queue[*index];
    if (!opened.ok()) {
        e.unplayable.insert(track_id);
        // The title kept to its own line and direction: it cannot turn the error text around.
        set_status(e, "Skipped " + isolated(one_line(entry->title)) + ": " + opened.error());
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

bool quit_waiting(Engine& e) {
    return e.receiver.any_waiting([](const EngineCommand& c) { return std::holds_alternative<cmd::Quit>(c); });
}

// Opens `track_id` on a worker and waits up to open_wait for its answer. One that takes longer
// goes on in `opening`; so does one behind which a Quit is waiting, which the engine leaves
// on at once, blaming no track.
OpenOutcome open_waiting(Engine& e, std::uint64_t track_id, double start,
                         std::shared_ptr<const decoder::SourceFile> file, OpenPurpose purpose) {
    OpenOutcome outcome;
    outcome.track_id = track_id;
    const QueueEntry* entry = find_entry(e, track_id);
    if (entry == nullptr) return outcome;
    if (!e.output) {
        std::fputs("open a track without an output\n", stderr);
        std::abort();
    }
    TrackOpening o = start_open(e, *entry, start, std::move(file), purpose);
    // Real time, whatever the engine's clock: the worker's. A Quit is looked for in between.
    constexpr std::chrono::nanoseconds kQuitLook = std::chrono::milliseconds(5);
    const auto until = std::chrono::steady_clock::now() + e.open_wait;
    OpenAnswer opened{std::unique_ptr<decoder::DecoderSession>()};  // until the answer comes
    for (;;) {
        const std::chrono::nanoseconds left = until - std::chrono::steady_clock::now();
        if (quit_waiting(e)) break;
        const std::chrono::nanoseconds wait = std::max(std::chrono::nanoseconds::zero(), std::min(left, kQuitLook));
        if (o.answer.recv_for(wait, opened) == RecvStatus::Value) {
            outcome.session = take_answer(e, track_id, std::move(opened));
            return outcome;
        }
        if (left <= std::chrono::nanoseconds::zero()) break;
    }
    e.opening.emplace(std::move(o));
    outcome.pending = true;
    return outcome;
}

// The first opened of the followers from `candidate` (the `tries`th of the advance) on, each
// failure's follower next, at most one try per queue entry.
OpenOutcome follow_candidates(Engine& e, std::optional<std::uint64_t> candidate, std::size_t tries) {
    for (; candidate && tries < e.queue.size(); ++tries) {
        OpenOutcome o = open_waiting(e, *candidate, 0.0, nullptr, OpenPurpose{true, 0, tries});
        if (o.session || o.pending) return o;
        candidate = next_track(e, *candidate, false);
    }
    return {};
}

// A track start's candidate has opened: it plays (or waits paused with the ring filled). Once
// it came after the wait, this is where the start takes effect.
void start_playing(Engine& e, std::uint64_t asked, std::uint64_t id, std::unique_ptr<decoder::DecoderSession> session) {
    install_session(e, id, std::move(session));
    if (id != asked) {
        e.current = id;
        e.position = 0.0;
        request_track_details(e);
    }
    fill_ring(e);
    e.shared->paused.store(!e.playing);
    e.ui_dirty = true;
    e.play_state_changed = true;
}

// Tries a track start's candidates from `candidate` (its `tries`th) on: the first that opens
// plays; one still opening when the wait ends goes on in `opening`.
void start_candidates(Engine& e, std::uint64_t asked, std::optional<std::uint64_t> candidate, double start,
                      std::shared_ptr<const decoder::SourceFile> file, std::size_t tries) {
    for (; candidate && tries < e.queue.size(); ++tries) {
        OpenOutcome o = open_waiting(e, *candidate, start, std::exchange(file, nullptr), OpenPurpose{false, asked, tries});
        if (o.pending) return;
        if (o.session) {
            start_playing(e, asked, *candidate, std::move(o.session));
            return;
        }
        candidate = next_track(e, *candidate, false);
        start = 0.0;
    }
    // Nothing opened: the requested track stays current at its requested start.
    e.playing = false;
    e.ended = true;
    e.output_missing = false;
    e.ui_dirty = true;
    e.play_state_changed = true;
}

// A follower has opened after the wait: it follows the track being decoded, or, when that one
// has ended, it is decoded next (the ring fill pushes its frames after the ones waiting).
void follower_opened(Engine& e, std::uint64_t id, std::unique_ptr<decoder::DecoderSession> session) {
    if (e.decoder) {
        e.ahead = OpenedAhead{id, std::move(session)};
    } else {
        install_session(e, id, std::move(session));
    }
    e.ui_dirty = true;
}

// The file of the current track `id` while its frames are in the ring or it is being decoded.
std::shared_ptr<const decoder::SourceFile> open_file_of(const Engine& e, std::uint64_t id) {
    if (!e.current || *e.current != id) return nullptr;
    for (const PlaybackSegment& s : e.segments) {
        if (s.track_id == id && s.file) return s.file;
    }
    return nullptr;
}

// Shows an open that takes long, and keeps it shown while it goes on.
void tell_opening(Engine& e, TrackOpening& o, TimePoint now) {
    if (!o.notice.empty()) {
        if (e.status_text == o.notice) e.status_deadline = now + kStatusLifetime;
        return;
    }
    if (now - o.began < kOpeningNotice) return;
    const QueueEntry* entry = find_entry(e, o.track_id);
    if (entry == nullptr) return;
    o.covered = TrackOpening::Covered{e.status_text, e.status_is_info, e.status_deadline};
    o.notice = "Opening " + isolated(one_line(entry->title)) + "\u2026";
    set_status(e, o.notice);
    e.status_is_info = true;
}

// Once the open is over its notice goes, and the text it covered comes back for what is left
// of its time (a skip message of the candidate before, say).
void withdraw_notice(Engine& e, const TrackOpening& o) {
    if (o.notice.empty() || e.status_text != o.notice) return;
    e.status_text.clear();
    if (!o.covered.text.empty() && e.now() < o.covered.deadline) {
        e.status_text = o.covered.text;
        e.status_is_info = o.covered.is_info;
        e.status_deadline = o.covered.deadline;
    }
    e.ui_dirty = true;
}

}  // namespace

OpenOutcome open_follower(Engine& e, std::uint64_t from) {
    return follow_candidates(e, next_track(e, from, true), 0);
}

void drop_opening(Engine& e) {
    if (!e.opening) return;
    withdraw_notice(e, *e.opening);
    e.opening.reset();
}

void check_opening(Engine& e) {
    if (!e.opening) return;
    TrackOpening& o = *e.opening;
    const TimePoint now = e.now();
    OpenAnswer opened = fail(kOpenStalled);  // unless the answer has come
    if (o.answer.try_recv(opened) != RecvStatus::Value) {
        const std::uint64_t bytes = o.bytes_read->load(std::memory_order_relaxed);
        if (bytes != o.bytes) {
            o.bytes = bytes;
            o.progressed = now;
        }
        if (now - o.progressed < kOpenStallLimit) {
            tell_opening(e, o, now);
            return;
        }
        // Stalled: the worker is given up with `o`.
    }
    const TrackOpening done = std::move(o);
    e.opening.reset();
    withdraw_notice(e, done);
    std::unique_ptr<decoder::DecoderSession> session = take_answer(e, done.track_id, std::move(opened));
    if (!done.follows) {
        if (session) {
            start_playing(e, done.asked, done.track_id, std::move(session));
        } else {
            start_candidates(e, done.asked, next_track(e, done.track_id, false), 0.0, nullptr, done.tries + 1);
        }
        return;
    }
    OpenOutcome next;
    if (session) {
        next.track_id = done.track_id;
        next.session = std::move(session);
    } else {
        next = follow_candidates(e, next_track(e, done.track_id, false), done.tries + 1);
    }
    if (next.session) {
        follower_opened(e, next.track_id, std::move(next.session));
    } else if (!next.pending && !e.decoder) {
        end_if_played_out(e);
    }
}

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
    start_candidates(e, id, id, start, std::move(playing_file), 0);
}

}  // namespace vesnel::engine
