#pragma once
// The Engine record and the engine's internal operations. Everything here belongs to the
// engine thread; tests include it to drive one engine deterministically (a manual clock, a
// command source that never waits, the fake output device pulled by hand).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "audio/output_backend.h"
#include "audio/shared_output_state.h"
#include "common/stereo_frame.h"
#include "decoder/decoder_session.h"
#include "engine/records.h"
#include "engine/shell_services.h"

namespace vesnel::engine {

using TimePoint = std::chrono::steady_clock::time_point;
using Clock = std::function<TimePoint()>;  // the engine's monotonic now

inline constexpr std::size_t kHistoryLimit = 512;  // former current ids kept for Previous
inline constexpr std::size_t kDrainLimit = 64;     // commands taken per pass after the first
inline constexpr std::size_t kFillRounds = 64;     // push-or-decode rounds per ring fill
inline constexpr auto kStatusLifetime = std::chrono::seconds(8);        // a status text shows this long
inline constexpr auto kDeviceCheckInterval = std::chrono::seconds(2);   // between default-device checks
inline constexpr auto kSaveInterval = std::chrono::seconds(5);          // between save checks
inline constexpr auto kPublishInterval = std::chrono::milliseconds(100);  // between snapshots while playing
inline constexpr auto kBusyWait = std::chrono::milliseconds(20);  // pass wait: playing or output missing
inline constexpr auto kIdleWait = std::chrono::milliseconds(250);  // pass wait otherwise
inline constexpr auto kRefillWait = std::chrono::milliseconds(2);  // pass wait for a new track's first slot
// Track starts come at most this often in a burst of commands: one asked for sooner after the
// last is held till then (and no longer while more commands wait).
inline constexpr auto kHoldLimit = std::chrono::milliseconds(50);
inline constexpr std::size_t kRestoreBatch = 512;  // saved paths read per pass at most
inline constexpr auto kRestoreSlice = std::chrono::milliseconds(10);  // and for about this long
// A track open runs on a worker; the engine waits this long for it before it goes on with
// its loop and takes the answer when it comes. Far above a normal open (a two-hour M4A's index
// takes up to 0.3 s on a loaded machine, most take a few ms), far below what a user notices.
inline constexpr auto kOpenWait = std::chrono::milliseconds(100);
// An open still under way this long after it began is shown: "Opening {title}…".
inline constexpr auto kOpeningNotice = std::chrono::seconds(1);
// An open that has read nothing for this long is given up, and its track skipped: a disk that
// does not answer. A slow one (waking, a network mount) delivers long before.
inline constexpr auto kOpenStallLimit = std::chrono::seconds(30);
inline constexpr const char* kOpenStalled = "Opening the file took too long";

// The shared state an output's stream was last woken for (notify_output).
struct StreamNotice {
    std::uint64_t generation = 0;
    std::uint32_t gain_bits = 0;
    bool paused = true;
    bool muted = false;
    friend bool operator==(const StreamNotice&, const StreamNotice&) = default;
};

// One opened track whose frames are (or will be) in the ring.
struct PlaybackSegment {
    std::uint64_t id = 0;        // from segment_counter; the first is 1
    std::uint64_t track_id = 0;  // QueueEntry id
    double start = 0.0;          // seconds into the track where decoding started
    std::uint64_t frames = 0;    // frames pushed into the ring so far
    bool is_final = false;       // decoding of the track has ended
    // The track's open file, kept while its frames play: a seek or a reconnection reopens it
    // even when its path has gone.
    std::shared_ptr<const decoder::SourceFile> file;
};

// The follower of the track being decoded, opened before that track's end because a converted
// track's last frames are computed from the follower's first ones (ring_fill.cpp).
struct OpenedAhead {
    std::uint64_t track_id = 0;
    std::unique_ptr<decoder::DecoderSession> session;
};

// What a track open on a worker ends with: the session, or the cause of its failure.
using OpenAnswer = Result<std::unique_ptr<decoder::DecoderSession>>;

// A track open under way on a worker thread ("rovu-open"), for a track start or for the
// follower of the track being decoded. Dropping it gives the open up: the worker stops at its
// next read, and its answer goes nowhere.
struct TrackOpening {
    std::uint64_t track_id = 0;
    bool follows = false;     // the follower of the back segment's track; else a track start
    std::uint64_t asked = 0;  // a track start: the id it was asked for (the first candidate)
    std::size_t tries = 0;    // candidates of this start or advance tried before this one
    TimePoint began{};
    TimePoint progressed{};   // when `bytes_read` last moved
    std::uint64_t bytes = 0;  // `bytes_read` then
    std::string notice;       // the status text that tells of it, once shown
    struct Covered {          // the status line it replaced
        std::string text;
        bool is_info = false;
        TimePoint deadline{};
    } covered;
    Receiver<OpenAnswer> answer;
    std::shared_ptr<std::atomic<std::uint64_t>> bytes_read;  // raised by the worker

    struct GiveUp {
        std::shared_ptr<std::atomic<bool>> flag;  // read by the worker between reads
        GiveUp() = default;
        explicit GiveUp(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
        GiveUp(GiveUp&&) noexcept = default;
        GiveUp& operator=(GiveUp&& o) noexcept {
            if (this != &o) {
                if (flag) flag->store(true);
                flag = std::move(o.flag);
            }
            return *this;
        }
        ~GiveUp() {
            if (flag) flag->store(true);
        }
    } give_up;
};

// The saved queue while start-up reads it: in saved order, a slice a pass, each entry after the
// one restored before it; when the whole queue does not fit in the first slice, the saved
// current entry is read first, out of turn, so that it shows and plays at once.
struct Restore {
    SavedQueue saved;                           // the whole saved queue
    std::optional<std::size_t> saved_current;   // the session's current index into the saved paths
    std::size_t next = 0;                       // the next index of the saved paths to read
    std::optional<std::size_t> read_first;      // the saved current index, when read out of turn
    std::uint64_t first_id = 0;                 // the id that entry got
    bool current_failed = false;                // the out-of-turn read failed; it is read again in turn
    std::optional<std::uint64_t> anchor;        // the entry restored last in saved order
    std::uint64_t before_ids = 0;               // the last id given before the out-of-turn entry
};

// A track start that commands asked for while the loop held starts: made once the commands
// waiting have been handled (or before a command of another kind than jumps, seeks, play state
// and volume), so that a burst of jumps opens only the track it ends on. What it opens is the
// current track at `position`, playing or not as `playing` then says.
struct HeldStart {
    TimePoint since;  // when the first start of the run was held
    // The file that played of the track it jumps within: a reopening reads it, as play_track
    // does, whatever its path is now (the hold has flushed the segments that held it).
    std::uint64_t file_track = 0;
    std::shared_ptr<const decoder::SourceFile> file;
};

struct Engine {
    // ---- released last, in this order (members are destroyed bottom-up) -------------------
    CommandReceiver receiver;                      // the engine's one input
    std::unique_ptr<SnapshotPublisher> publisher;  // where snapshots go

    // ---- immutable after start-up -----------------------------------------------------------
    std::shared_ptr<ShellServices> services;  // tags, cover loaders, saves, the now-playing picture
    Clock now;                                // monotonic; a manual clock in tests
    CommandSender command_sender;  // keeps the command channel open; cloned for cover loaders
    std::filesystem::path session_path;  // where saves go; now-playing.png lies beside it
    std::unique_ptr<audio::OutputBackend> backend;  // opens the default output, names the device

    // ---- shared with the output callback (atomic fields inside) -----------------------------
    std::shared_ptr<audio::SharedOutputState> shared;

    // ==== engine thread only ===================================================================

    // ---- playback: the output, the track being decoded and the frames on their way ----------
    std::optional<audio::OutputHandle> output;         // none until a track start opens it
    StreamNotice stream_told;                          // what its stream was last woken for
    std::unique_ptr<decoder::DecoderSession> decoder;  // the back segment's track while it decodes
    std::optional<OpenedAhead> ahead;  // its follower, opened before the seam; then `decoder`
    std::optional<TrackOpening> opening;  // a track start's or a follower's open, still under way
    std::chrono::milliseconds open_wait = kOpenWait;  // how long a start or advance waits for an open
    // Frames produced but not yet pushed: [pending_read, size) is waiting, all of the back
    // segment. A read offset instead of a deque keeps the hot path free of per-frame work.
    std::vector<StereoFrame> pending_frames;
    std::size_t pending_read = 0;
    std::vector<PlaybackSegment> segments;  // oldest first; a handful at most
    std::uint64_t generation = 0;           // flush counter, mirrored into shared->generation
    std::uint64_t segment_counter = 0;      // the last segment id given
    double position = 0.0;                  // seconds into the current track
    float volume = kDefaultVolume;          // 0 to 1; the shared gain is its cube
    bool playing = false;
    bool ended = false;                   // stopped or played out: Play starts from 0
    bool muted = false;
    bool output_missing = false;          // the last open failed; the loop tries again
    bool resume_after_reconnect = false;  // the playing state to restore once the output is back

    bool hold_starts = false;             // the loop is handling a pass's commands
    std::optional<HeldStart> held_start;  // a start asked for and not made yet
    TimePoint last_held_start{};          // when the last held start was made

    // ---- queue: the entries, the current one and the order they come in --------------------
    std::vector<SharedEntry> queue;                // never null
    std::uint64_t queue_revision = 1;              // one more for every change of the queue's paths
    mutable std::size_t index_hint = 0;            // where index_of() looks first
    std::optional<Restore> restore;                // saved paths still to read at start-up
    QueueList published_queue;  // as the last snapshot that carried the queue had it: its chunks are reused
    std::optional<std::uint64_t> current;          // id of the current entry
    std::uint64_t id_counter = 0;                  // the last entry id given
    std::vector<std::uint64_t> shuffle_order;      // a stack: the next id is the last element
    std::vector<std::uint64_t> history;            // oldest first, at most kHistoryLimit
    std::unordered_set<std::uint64_t> unplayable;  // ids that failed to open or decode
    std::vector<std::string> missing_paths;        // saved paths unreadable at start; kept
    std::uint64_t rng = 1;                         // xorshift state for shuffling; never 0
    bool shuffle = false;
    RepeatMode repeat = RepeatMode::Off;

    // ---- view: kept only to be saved -------------------------------------------------------
    float width = 0.0f;
    float height = 0.0f;
    bool compact = false;
    bool pinned = false;
    bool auto_float = false;
    std::optional<bool> dark_mode;  // none: follow the system colour scheme

    // ---- status: the status line, the scan count and the current track's cover -------------
    std::string status_text;      // "" when none
    bool status_is_info = false;  // information (true) or a warning
    TimePoint status_deadline{};  // when status_text is cleared
    std::uint64_t scan_count = 0;  // running add-music jobs
    std::optional<std::uint64_t> cover_requested_for;  // the id whose cover was last asked for
    std::optional<std::string> cover_url;   // file URL of now-playing.png for the current track
    CoverUpdate cover_pending = NoCover{};  // moved into the next snapshot

    // ---- what changed since the last snapshot or save ---------------------------------------
    bool queue_dirty = true;         // the next snapshot carries the queue
    bool ui_dirty = true;            // publish on this pass
    bool play_state_changed = true;  // see EngineSnapshot
    bool session_dirty = false;      // something to save

    // ---- the loop's own time points -----------------------------------------------------------
    TimePoint last_publish{};
    TimePoint last_save_check{};
    TimePoint last_device_check{};

    // Frames waiting in pending_frames.
    std::size_t pending_count() const { return pending_frames.size() - pending_read; }
};

// Every function below runs on the engine thread. "Blocks" names the waits a call can make;
// the rest only compute.

// ---- loop (engine_loop.cpp) -------------------------------------------------------------------

// Where a pass takes its commands from. The thread reads the channel with real waits; tests
// use a source that never waits and move a manual clock instead.
class CommandSource {
public:
    virtual ~CommandSource() = default;
    // Blocks up to `timeout` for one command.
    virtual RecvStatus wait(std::chrono::nanoseconds timeout, EngineCommand& out) = 0;
    // A command already waiting; never blocks.
    virtual RecvStatus take(EngineCommand& out) = 0;
};

// The command channel as a source.
class ChannelSource final : public CommandSource {
public:
    explicit ChannelSource(CommandReceiver& receiver) : receiver_(receiver) {}
    RecvStatus wait(std::chrono::nanoseconds timeout, EngineCommand& out) override {
        return receiver_.recv_for(timeout, out);
    }
    RecvStatus take(EngineCommand& out) override { return receiver_.try_recv(out); }

private:
    CommandReceiver& receiver_;
};

// Builds the Engine from the config, restores the saved queue and publishes the first
// snapshot; blocks on reading each saved file's tags. `seed` replaces the wall-clock seed of
// the shuffle generator when given (tests).
std::unique_ptr<Engine> start_engine(EngineConfig config, std::unique_ptr<audio::OutputBackend> backend,
                                     std::shared_ptr<ShellServices> services, Clock now,
                                     std::optional<std::uint64_t> seed = std::nullopt);

// Reads the next slice of the saved queue (all of it when it fits) and places what it found;
// when the last path is read, ends the restore and rebuilds the shuffle order. Blocks on reading
// each file's tags.
void restore_queue(Engine& e);
// Before the rest of a queue that did not fit in the first slice: reads the saved current entry
// out of turn and makes it current. Blocks on reading its tags.
void restore_current_first(Engine& e);

// The wait a pass makes for its first command: 20 ms while playing, while the output is missing
// or a track is being opened, 2 ms while a freshly started track waits for its first slot in
// the ring, else 250 ms; no longer than a held start waits.
std::chrono::milliseconds pass_wait(const Engine& e);

// One loop pass; blocks up to pass_wait() for a command, then on whatever the commands, the
// ring fill, the device check and a save wait for. False when the engine has ended (Quit or
// every sender gone); the session has then been saved, and the caller releases the engine.
bool run_pass(Engine& e, CommandSource& source);

// The shuffle seed from the wall clock: nanoseconds since 1970 in 100-ns steps, plus one; 1
// before 1970. Never 0.
std::uint64_t wall_clock_seed();

// Hands the session record to the shell, blocking while it is written; a failure becomes the
// status text and leaves session_dirty set.
void save_session(Engine& e);

// ---- commands (commands.cpp) -------------------------------------------------------------------

// Handles every kind but Quit (the loop never hands Quit here); blocks on what the command
// starts: opening the output or a track, writing now-playing.png.
void handle_command(Engine& e, EngineCommand command);
// Shows `text` as a warning for 8 s.
void set_status(Engine& e, std::string text);
// After a queue or mode edit: reopens the current track where it is when the frames ahead in
// the ring no longer follow the queue; blocks on opening it.
void reprime_after_edit(Engine& e);
// A command's track start: play_track, or while the loop holds starts its bookkeeping alone
// (history, flush, shuffle stack, current, position, play state, the output), the open being
// held for make_held_start. Blocks as play_track does, or only on opening the output.
void start_track(Engine& e, std::uint64_t id, double start, bool play);
// Opens what a held start asked for, when nothing since has stopped, cleared or opened it.
// Blocks as play_track does.
void make_held_start(Engine& e);
// When a held start is to be made: kHoldLimit after the last one made, or, while more commands
// wait, kHoldLimit after it was first held.
TimePoint held_start_due(const Engine& e, bool commands_waiting);
// The queue index of the current entry; none without one.
std::optional<std::size_t> current_index(const Engine& e);
// After an edit of the queue's entries or paths: the next snapshot carries the queue, and the
// next save makes its text afresh.
void queue_changed(Engine& e);

// ---- track choice (track_choice.cpp): pure bookkeeping, never blocks -----------------------------

// One xorshift64 step: the new state, also returned.
std::uint64_t random_step(std::uint64_t& state);
// The id that follows `from` (automatic: the track ended by itself, so repeat one applies);
// may refill the shuffle stack. None at the end of the queue.
std::optional<std::uint64_t> next_track(Engine& e, std::uint64_t from, bool automatic);
// The id before the entry at `index`, wrapping to the last under repeat all; none at the start.
std::optional<std::uint64_t> previous_entry_id(std::optional<std::size_t> index,
                                               const std::vector<SharedEntry>& queue, RepeatMode repeat);
// Fresh random order of every entry but `leave_out` (the current id) and the unplayable ones.
void rebuild_shuffle_order(Engine& e, std::optional<std::uint64_t> leave_out);
// The same, leaving out the current entry.
void rebuild_shuffle_order(Engine& e);
// Inserts each id into shuffle_order at a random place, one after the other: a random step x
// puts it at x modulo (length + 1), 0 being the bottom of the stack. Costs one pass over the
// list for up to 64 ids, not one per id.
void insert_at_random(Engine& e, std::span<const std::uint64_t> ids);
// Removes every `id` from `list`, keeping the order of the rest.
void remove_id(std::vector<std::uint64_t>& list, std::uint64_t id);
// Appends a former current id, keeping the newest kHistoryLimit.
void record_history(Engine& e, std::uint64_t id);
// The queue index of the entry with `id`, none when it is not queued. Looks first where the last
// lookup found its entry, so finding the current entry takes no walk through a long queue.
std::optional<std::size_t> index_of(const Engine& e, std::uint64_t id);
// The queued entry with `id`, or null.
const QueueEntry* find_entry(const Engine& e, std::uint64_t id);

// ---- track start (track_start.cpp) --------------------------------------------------------------

// Makes `id` current at `start` seconds, playing or not, opens it (else the next playable
// entry) and fills the ring. Blocks on opening the output, and up to open_wait for the track:
// an open that takes longer goes on in `opening`, and the track sounds once it is open. A jump
// within the playing track reads the file that plays: `file` when given, else the one in the
// segments.
void play_track(Engine& e, std::uint64_t id, double start, bool play,
                std::shared_ptr<const decoder::SourceFile> file = nullptr);
// What play_track does before it opens anything: `id` current at `start`, playing or not, the
// former one in the history, the ring flushed; returns the file that played of `id` (when it
// was playing), for its reopening.
std::shared_ptr<const decoder::SourceFile> begin_track_start(Engine& e, std::uint64_t id, double start, bool play);
// After a change of the current track: clears the cover and starts its cover loader thread;
// never blocks.
void request_track_details(Engine& e);

// What an open came to: its session; none (the track cannot be played, marked unplayable with
// the skip message, or it is not queued); or still under way in `opening` (pending).
struct OpenOutcome {
    std::uint64_t track_id = 0;
    std::unique_ptr<decoder::DecoderSession> session;
    bool pending = false;
};
// Opens the follower of `from` at 0 (the automatic choice), else of each track that fails (not
// automatic, so that repeat one does not retry it), at most one try per queue entry. Blocks up
// to open_wait for each.
OpenOutcome open_follower(Engine& e, std::uint64_t from);
// Pushes the track's new segment at the back and installs the session.
void install_session(Engine& e, std::uint64_t track_id, std::unique_ptr<decoder::DecoderSession> session);
// Takes the answer of the open under way once it has come, and goes on with the track start
// or the advance it belongs to; gives up an open that has read nothing for kOpenStallLimit
// (its track is skipped), and shows one that takes longer than kOpeningNotice. Never blocks
// but for the next open that it starts.
void check_opening(Engine& e);
// Gives up the open under way, if any, and withdraws its notice.
void drop_opening(Engine& e);
// A track after the one being decoded is open already, in the ring or ahead of its seam, or
// being opened.
bool has_lookahead(const Engine& e);
// The back segment's track is being decoded, or a track start is still opening it.
bool has_session(const Engine& e);

// ---- output lifetime (output_lifetime.cpp) -------------------------------------------------------

// Opens the default output when none is open; on failure shows the error and marks the output
// missing. Blocks for the sound server's answers.
bool ensure_output(Engine& e);
// Every 2 s, or when the callback flagged a device change: asks the backend for the default
// device's name and reconnects when it changed, vanished or the output is missing. The name
// comes without waiting on a server that hangs (OutputBackend); a reconnection blocks as
// ensure_output() does.
void device_check(Engine& e, TimePoint now);
// Drops the output and opens the default one again, playing on where playback was; blocks as
// ensure_output() and play_track() do.
void reconnect_output(Engine& e);
// Wakes the open output's stream when the generation, paused, gain or muted changed since it
// was last woken, or when it asked for frames and the ring holds some. No system call otherwise.
void notify_output(Engine& e);

// ---- publishing (publishing.cpp): never blocks ---------------------------------------------------

// A copy of the state for the snapshot; moves the pending cover change into it.
EngineSnapshot build_snapshot(Engine& e);
// Builds and delivers one snapshot; clears queue_dirty, ui_dirty and play_state_changed.
void publish(Engine& e);

// ---- position sync and flush (position_flush.cpp): never block -------------------------------

// Moves position (and, at a segment change, the current track) to what the play cursor says
// was heard; ends playback when the last frame of the queue has been heard.
void sync_position(Engine& e);
// Makes every frame between the decoder and the device stale and drops the decoder and the
// track opened ahead of its seam.
void flush_output(Engine& e);

// ---- ring fill (ring_fill.cpp) ----------------------------------------------------------------

// Tops the ring up: pushes pending frames, decodes more, and at a track's end opens the next
// one gaplessly (a converted track's follower ahead of the seam, its converter running on
// into the follower's). Blocks on reading files, and up to open_wait on opening one: a follower
// that takes longer comes when it is open.
void fill_ring(Engine& e);
// Ends playback when no segment left holds a frame: the queue has played out.
void end_if_played_out(Engine& e);

}  // namespace vesnel::engine
