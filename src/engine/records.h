#pragma once
// The records that cross the engine's boundary: its one input (EngineCommand), its one output
// (EngineSnapshot), its start record (EngineConfig), the session it has saved (SessionRecord)
// and the values they carry.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/defaults.h"
#include "common/progress.h"
#include "engine/channel.h"
#include "engine/queue_list.h"

namespace vesnel::engine {

enum class RepeatMode : std::uint8_t { Off = 0, All = 1, One = 2 };

struct QueueEntry {
    // The file as the system names it (not necessarily UTF-8). A plain string: a parsed
    // std::filesystem::path keeps every component beside it, several times the length of the
    // text, which a queue of 100,000 entries cannot carry.
    std::string path;
    std::string title;   // the file stem when the tags have none
    std::string artist;  // "" when none
    std::string album;   // "" when none
    std::uint64_t id = 0;  // given by the engine; 0 until then
    double duration = 0.0;  // seconds, 0 when unknown
    friend bool operator==(const QueueEntry&, const QueueEntry&) = default;
};


// 8-bit RGBA, rows from the top, no padding; at most 256 x 256 as the cover loader makes it.
struct CoverImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
    friend bool operator==(const CoverImage&, const CoverImage&) = default;
};

// ---- EngineCommand: 25 kinds, in declared order -------------------------------------------
namespace cmd {
struct Play {};
struct Pause {};
struct TogglePlayPause {};
struct Stop {};
struct Next {};
struct Previous {};
struct PlayAt { std::size_t index = 0; };
struct Seek { double seconds = 0.0; };
struct SeekBy { double delta = 0.0; };
struct SeekFraction { float fraction = 0.0f; };
struct SetVolume { float volume = 0.0f; };
struct ChangeVolume { float delta = 0.0f; };
struct ToggleMute {};
struct ToggleShuffle {};
struct CycleRepeat {};
struct AddTracks { std::vector<QueueEntry> entries; bool play_first = false; };
struct RemoveAt { std::size_t index = 0; };
struct MoveEntry { std::size_t from = 0; std::size_t to = 0; };
struct ClearQueue {};
struct ScanActivity { bool active = false; };
struct SetStatus { std::string text; };
struct CoverArtLoaded { std::optional<CoverImage> cover; std::uint64_t track_id = 0; };
struct WindowSize { float width = 0.0f; float height = 0.0f; };
struct SetViewFlags { bool compact = false; bool pinned = false; bool auto_float = false; bool dark_mode = false; };
struct Quit {};
}  // namespace cmd

using EngineCommand =
    std::variant<cmd::Play, cmd::Pause, cmd::TogglePlayPause, cmd::Stop, cmd::Next, cmd::Previous,
                 cmd::PlayAt, cmd::Seek, cmd::SeekBy, cmd::SeekFraction, cmd::SetVolume,
                 cmd::ChangeVolume, cmd::ToggleMute, cmd::ToggleShuffle, cmd::CycleRepeat,
                 cmd::AddTracks, cmd::RemoveAt, cmd::MoveEntry, cmd::ClearQueue,
                 cmd::ScanActivity, cmd::SetStatus, cmd::CoverArtLoaded, cmd::WindowSize,
                 cmd::SetViewFlags, cmd::Quit>;

using CommandSender = Sender<EngineCommand>;
using CommandReceiver = Receiver<EngineCommand>;

// ---- EngineSnapshot ----------------------------------------------------------------------
struct CoverUnchanged {};
struct NoCover {};
using CoverUpdate = std::variant<CoverUnchanged, NoCover, CoverImage>;

struct EngineSnapshot {
    std::optional<std::size_t> current_index;
    std::string status_text;
    std::optional<QueueList> queue;  // only when the queue changed; its entries shared, not copied
    std::optional<QueueEntry> current_entry;
    std::optional<std::string> cover_url;
    CoverUpdate cover_update = CoverUnchanged{};
    double position = 0.0;
    std::uint64_t underruns = 0;
    float volume = 0.0f;
    std::uint32_t output_rate = 0;
    bool playing = false;
    bool ended = false;
    bool muted = false;
    bool shuffle = false;
    bool status_is_info = false;
    bool scanning = false;
    bool play_state_changed = false;
    RepeatMode repeat = RepeatMode::Off;
};

// Where snapshots go: the window (posted to the UI thread) or the headless status channel.
// Called on the engine thread; must never block it.
class SnapshotPublisher {
public:
    virtual ~SnapshotPublisher() = default;
    virtual void publish(EngineSnapshot snapshot) = 0;
    // Every status text the engine sets, in order, as it is set: also one that the next text
    // replaces before any snapshot carries it. The window shows only the current status line,
    // so it takes none of these.
    virtual void notice(const std::string& text) { (void)text; }
};

// Headless form: offers each snapshot to a bounded channel, dropping it when full, and sends
// every notice on an unbounded channel of its own, so that none is lost with a snapshot.
class StatusChannelPublisher final : public SnapshotPublisher {
public:
    explicit StatusChannelPublisher(BoundedSender<EngineSnapshot> sender, Sender<std::string> notices = {})
        : sender_(std::move(sender)), notices_(std::move(notices)) {}
    void publish(EngineSnapshot snapshot) override { (void)sender_.try_send(std::move(snapshot)); }
    void notice(const std::string& text) override { (void)notices_.send(text); }

private:
    BoundedSender<EngineSnapshot> sender_;
    Sender<std::string> notices_;
};

// ---- session values --------------------------------------------------------------------------
// The defaults of a fresh start (common/defaults.h) also replace saved values that cannot be used.

// The session file's values: what load_session reads and what a save writes.
struct SessionRecord {
    std::vector<std::string> queue;  // queue paths, then the missing saved paths (as QueueEntry::path)
    std::optional<std::size_t> current;        // index of the current entry in the queue
    double position = 0.0;
    float volume = kDefaultVolume;
    bool muted = false;
    bool shuffle = false;
    RepeatMode repeat = RepeatMode::Off;
    float width = kDefaultWindowWidth;
    float height = kDefaultWindowHeight;
    std::optional<bool> dark_mode;  // none: follow the system colour scheme
    bool compact = false;
    bool pinned = false;
    bool auto_float = false;
    // Names the paths of `queue` on a save: the engine's count of queue changes, never 0 there. A
    // writer that made the queue's text for this revision may use it again (and the engine then
    // leaves `queue` empty, see ShellServices). 0: unknown, the text is made from `queue`.
    std::uint64_t queue_revision = 0;
    friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};

// ---- EngineConfig ------------------------------------------------------------------------
// Saved paths as views into a text kept with them: a long queue is restored without a string
// made for each path before its turn comes.
struct SavedQueue {
    std::shared_ptr<const void> text;  // keeps `paths` valid
    std::vector<std::string_view> paths;

    // Views of strings it keeps.
    static SavedQueue of(std::vector<std::string> strings) {
        auto kept = std::make_shared<const std::vector<std::string>>(std::move(strings));
        return {kept, std::vector<std::string_view>(kept->begin(), kept->end())};
    }
};

struct EngineConfig {
    std::optional<std::size_t> saved_current;
    CommandSender command_sender;
    CommandReceiver command_receiver;
    std::vector<std::string> saved_queue;
    // When set, gives saved_queue in its place; called once, on the engine thread, so that a
    // long queue is read beside the window's first frame, not before it.
    std::function<SavedQueue()> read_saved_queue;
    std::string startup_notice;
    std::filesystem::path session_path;
    std::unique_ptr<SnapshotPublisher> publisher;
    double position = 0.0;
    float volume = kDefaultVolume;
    float width = kDefaultWindowWidth;
    float height = kDefaultWindowHeight;
    bool muted = false;
    bool shuffle = false;
    bool compact = false;
    bool pinned = false;
    bool auto_float = false;
    RepeatMode repeat = RepeatMode::Off;
    std::optional<bool> dark_mode;
    // Raised by the engine thread on every pass and every step of its end (the session's
    // writer raises it too while it saves), so that whoever waits for that end can tell a slow
    // disk from an engine that is stuck. None: a count nobody reads.
    std::shared_ptr<ProgressCount> progress;
};

}  // namespace vesnel::engine
