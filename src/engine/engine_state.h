#pragma once
// The Engine record and the engine's internal operations. Everything here runs on the engine
// thread; tests include it to drive one engine deterministically (a manual clock, a command
// source that never waits, the fake output device pulled by hand).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
using Clock = std::function<TimePoint()>;

inline constexpr std::size_t kHistoryLimit = 512;
inline constexpr std::size_t kDrainLimit = 64;
inline constexpr std::size_t kFillRounds = 64;
inline constexpr auto kStatusLifetime = std::chrono::seconds(8);
inline constexpr auto kDeviceCheckInterval = std::chrono::seconds(2);
inline constexpr auto kSaveInterval = std::chrono::seconds(5);
inline constexpr auto kPublishInterval = std::chrono::milliseconds(100);
inline constexpr auto kBusyWait = std::chrono::milliseconds(20);
inline constexpr auto kIdleWait = std::chrono::milliseconds(250);
inline constexpr auto kRefillWait = std::chrono::milliseconds(2);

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
};

struct Engine {
    // ---- released last, in this order (members are destroyed bottom-up) -------------------
    CommandReceiver receiver;
    std::unique_ptr<SnapshotPublisher> publisher;

    // ---- immutable after start-up -----------------------------------------------------------
    std::shared_ptr<ShellServices> services;
    Clock now;
    CommandSender command_sender;  // keeps the command channel open; cloned for cover loaders
    std::filesystem::path session_path;
    std::unique_ptr<audio::OutputBackend> backend;

    // ---- shared with the output callback (atomic fields inside) -----------------------------
    std::shared_ptr<audio::SharedOutputState> shared;

    // ---- engine thread only -----------------------------------------------------------------
    std::optional<audio::OutputHandle> output;
    StreamNotice stream_told;  // of the open output
    std::unique_ptr<decoder::DecoderSession> decoder;
    std::vector<QueueEntry> queue;
    std::optional<std::uint64_t> current;
    std::optional<std::uint64_t> cover_requested_for;
    // Frames produced but not yet pushed: [pending_read, size) is waiting, all of the back
    // segment. A read offset instead of a deque keeps the hot path free of per-frame work.
    std::vector<StereoFrame> pending_frames;
    std::size_t pending_read = 0;
    std::vector<PlaybackSegment> segments;  // oldest first; a handful at most
    std::vector<std::uint64_t> shuffle_order;  // a stack: the next id is the last element
    std::vector<std::uint64_t> history;        // oldest first, at most kHistoryLimit
    std::unordered_set<std::uint64_t> unplayable;
    std::vector<std::filesystem::path> missing_paths;
    std::string status_text;
    std::optional<std::string> cover_url;
    CoverUpdate cover_pending = NoCover{};
    TimePoint status_deadline{};
    double position = 0.0;
    float width = 0.0f;
    float height = 0.0f;
    std::uint64_t generation = 0;
    std::uint64_t segment_counter = 0;
    std::uint64_t id_counter = 0;
    std::uint64_t rng = 1;  // never 0
    std::uint64_t scan_count = 0;
    std::optional<bool> dark_mode;
    float volume = 0.8f;
    RepeatMode repeat = RepeatMode::Off;
    bool compact = false;
    bool pinned = false;
    bool auto_float = false;
    bool playing = false;
    bool ended = false;
    bool muted = false;
    bool shuffle = false;
    bool queue_dirty = true;
    bool ui_dirty = true;
    bool play_state_changed = true;
    bool status_is_info = false;
    bool session_dirty = false;
    bool output_missing = false;
    bool resume_after_reconnect = false;

    // ---- the loop's own time points -----------------------------------------------------------
    TimePoint last_publish{};
    TimePoint last_save_check{};
    TimePoint last_device_check{};

    std::size_t pending_count() const { return pending_frames.size() - pending_read; }
};

// ---- loop (engine_loop.cpp) -------------------------------------------------------------------

// Where a pass takes its commands from. The thread reads the channel with real waits; tests
// use a source that never waits and move a manual clock instead.
class CommandSource {
public:
    virtual ~CommandSource() = default;
    virtual RecvStatus wait(std::chrono::nanoseconds timeout, EngineCommand& out) = 0;
    virtual RecvStatus take(EngineCommand& out) = 0;
};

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

// Start-up steps 1 to 11: builds the Engine from the config and publishes the first snapshot.
// `seed` replaces the wall-clock seed of the shuffle generator when given (tests).
std::unique_ptr<Engine> start_engine(EngineConfig config, std::unique_ptr<audio::OutputBackend> backend,
                                     std::shared_ptr<ShellServices> services, Clock now,
                                     std::optional<std::uint64_t> seed = std::nullopt);

// The wait a pass makes for its first command: 20 ms while playing or the output is missing,
// 2 ms while a freshly started track waits for its first slot in the ring.
std::chrono::milliseconds pass_wait(const Engine& e);

// One loop pass. False when the engine has ended (Quit or every sender gone); the session has
// then been saved, and the caller releases the engine.
bool run_pass(Engine& e, CommandSource& source);

// The seed from the wall clock: nanoseconds since 1970 plus one, 1 before 1970.
std::uint64_t wall_clock_seed();

// Builds the session record and hands it to the shell; a failure becomes the status text and
// leaves session_dirty set.
void save_session(Engine& e);

// ---- commands (commands.cpp) -------------------------------------------------------------------

// Every kind but Quit; the loop never hands Quit here.
void handle_command(Engine& e, EngineCommand command);
void set_status(Engine& e, std::string text);
void reprime_after_edit(Engine& e);
std::optional<std::size_t> current_index(const Engine& e);

// ---- track choice (track_choice.cpp) ------------------------------------------------------------

std::uint64_t random_step(std::uint64_t& state);  // xorshift64
std::optional<std::uint64_t> next_track(Engine& e, std::uint64_t from, bool automatic);
std::optional<std::uint64_t> previous_entry_id(std::optional<std::size_t> index,
                                               const std::vector<QueueEntry>& queue, RepeatMode repeat);
// Fresh random order of every entry but `leave_out` (the current id) and the unplayable ones.
void rebuild_shuffle_order(Engine& e, std::optional<std::uint64_t> leave_out);
void rebuild_shuffle_order(Engine& e);
void remove_id(std::vector<std::uint64_t>& list, std::uint64_t id);
// Appends a former current id, keeping the newest kHistoryLimit.
void record_history(Engine& e, std::uint64_t id);
QueueEntry* find_entry(Engine& e, std::uint64_t id);

// ---- track start (track_start.cpp) --------------------------------------------------------------

void play_track(Engine& e, std::uint64_t id, double start, bool play);
void request_track_details(Engine& e);
// Opens a session and a new back segment; on failure marks the id unplayable with the skip
// message. False without any effect for an id that is not queued.
bool open_track(Engine& e, std::uint64_t track_id, double start);

// ---- now-playing art (now_playing_art.cpp) -----------------------------------------------------

// Writes now-playing.png beside the session file; its file URL, or nothing.
std::optional<std::string> save_now_playing_art(const std::optional<CoverImage>& cover,
                                                const std::filesystem::path& session_path);

// ---- output lifetime (output_lifetime.cpp) -------------------------------------------------------

bool ensure_output(Engine& e);
void device_check(Engine& e, TimePoint now);
void reconnect_output(Engine& e);
// Wakes the open output's stream when the generation, paused, gain or muted changed since it
// was last woken, or when it asked for frames and the ring holds some. No system call otherwise.
void notify_output(Engine& e);

// ---- publishing (publishing.cpp) ---------------------------------------------------------------

EngineSnapshot build_snapshot(Engine& e);
// Builds and delivers one snapshot; clears queue_dirty, ui_dirty and play_state_changed.
void publish(Engine& e);

// ---- position sync and flush (position_flush.cpp) ---------------------------------------------

void sync_position(Engine& e);
void flush_output(Engine& e);

// ---- ring fill (ring_fill.cpp) ----------------------------------------------------------------

void fill_ring(Engine& e);

}  // namespace vesnel::engine
