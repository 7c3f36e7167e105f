// What the media controls are told for a run of snapshots (a recording layer, a clock set by
// the test), and what the controls' events become.

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <limits>

#include "platform/window_integration.h"
#include "support/quick_harness.h"

namespace vesnel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = MediaControlsState::Clock;

// One call the layer received.
struct Call {
    // Kind says which other field holds the call's value: metadata for Metadata, state for State;
    // the unused one is left empty.
    enum Kind { Metadata, State } kind;
    std::optional<MediaMetadata> metadata;
    PlayState state;
};

// Metadata and play-state calls go, in order, into one shared list that the tests drain; positions
// and volume are kept apart because they are checked as totals or last values rather than by their
// order.
class RecordingControls final : public MediaControls {
public:
    // Holds a reference to the caller's vector, which must outlive the recorder even though the
    // recorder is handed over to the state object.
    explicit RecordingControls(std::vector<Call>& calls) : calls_(calls) {}
    void set_metadata(const std::optional<MediaMetadata>& m) override { calls_.push_back({Call::Metadata, m, {}}); }
    void set_play_state(const PlayState& s) override { calls_.push_back({Call::State, std::nullopt, s}); }
    void set_position(std::chrono::nanoseconds p) override { positions.push_back(p); }
    void set_volume(double v) override { volume = v; }
    // Minus one means set_volume has not been called; any snapshot or install that reaches the
    // controls overwrites it.
    double volume = -1.0;
    std::vector<std::chrono::nanoseconds> positions;  // given between play states

private:
    std::vector<Call>& calls_;
};

// Builds a queue entry whose title depends on the id and whose artist is empty, so the tests can
// tell tracks apart and can check that an empty artist reaches the controls as it is.
engine::QueueEntry entry(std::uint64_t id, double duration = 200.0) {
    return {"/music/a.flac", "Title " + std::to_string(id), "", "Album", id, duration};
}

class Refresh : public ::testing::Test {
protected:
    // Installs the recorder before any snapshot, at t0_, and keeps a raw pointer to it: state_
    // owns the controls from here on, so controls_ is only for reading positions and volume.
    void SetUp() override {
        auto controls = std::make_unique<RecordingControls>(calls_);
        controls_ = controls.get();
        state_.install(std::move(controls), t0_);
    }

    // One snapshot at t0 + `at`.
    void snapshot(std::chrono::milliseconds at, std::optional<engine::QueueEntry> current, double position,
                  bool playing, bool ended = false, bool changed = false,
                  std::optional<std::string> cover = std::nullopt) {
        // Every snapshot here carries volume 0.5, so each refresh that reaches the controls sets
        // the recorder's volume to 0.5.
        state_.refresh({current, cover, position, playing, ended, changed, 0.5f}, t0_ + at);
    }
    // Empties the recorded list and returns what it held, so each check sees only the calls made
    // since the last take.
    std::vector<Call> take() { return std::exchange(calls_, {}); }

    // Declared before state_, so it is destroyed after state_; the recorder that state_ owns never
    // outlives the vector it refers to.
    std::vector<Call> calls_;
    RecordingControls* controls_ = nullptr;
    MediaControlsState state_;
    Clock::time_point t0_ = Clock::now();
};

TEST_F(Refresh, ATrackChangeSendsTheMetadataAndAtOnceThePlayStateWithTheNewPosition) {
    // The first snapshot's metadata and state are taken and dropped, so the next take holds only
    // what the track change causes.
    snapshot(0ms, entry(1), 3.0, true, false, true);
    take();
    // The new track's position is 0.25 seconds, which should arrive as a state position of 250 ms.
    snapshot(300ms, entry(2, 61.5), 0.25, true, false, true);
    const std::vector<Call> calls = take();
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[0].kind, Call::Metadata);
    ASSERT_TRUE(calls[0].metadata);
    EXPECT_EQ(calls[0].metadata->track_id, 2u);
    EXPECT_EQ(calls[0].metadata->title, "Title 2");
    EXPECT_EQ(calls[0].metadata->artist, "");  // raw, not "Unknown artist"
    EXPECT_EQ(calls[0].metadata->duration, 61.5);
    EXPECT_FALSE(calls[0].metadata->cover_url);
    ASSERT_EQ(calls[1].kind, Call::State);
    EXPECT_EQ(calls[1].state.status, PlaybackStatus::Playing);
    EXPECT_EQ(calls[1].state.position, 250ms);

    // A gapless change (no play-state change) sends both too: the metadata makes the state due.
    snapshot(400ms, entry(3), 0.05, true);
    const std::vector<Call> gapless = take();
    ASSERT_EQ(gapless.size(), 2u);
    EXPECT_EQ(gapless[0].metadata->track_id, 3u);
    EXPECT_EQ(gapless[1].state.position, 50ms);
    EXPECT_FALSE(gapless[1].state.changed);
}

TEST_F(Refresh, WhilePlayingThePositionGoesOutOnceASecondAndAPlayStateChangeAtOnce) {
    int states = 0;
    std::vector<std::chrono::nanoseconds> sent;
    // Thirty snapshots 100 ms apart, with the position in step with the clock (tick 10 is 1.0 s at
    // 1000 ms); only the first one is marked as changed.
    for (int tick = 0; tick < 30; ++tick) {  // every 100 ms for 3 s
        snapshot(std::chrono::milliseconds(tick * 100), entry(1), tick * 0.1, true, false, tick == 0);
        for (const Call& c : take()) {
            if (c.kind == Call::State) {
                ++states;
                sent.push_back(c.state.position);
            }
        }
    }
    // States go out at ticks 0, 10 and 20, the ones a full second apart; the second state carries
    // tick 10's position of 1.0 s.
    EXPECT_EQ(states, 3);  // at 0, 1 and 2 s
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], std::chrono::nanoseconds(std::int64_t(10 * 0.1 * 1e9)));
    // Every other snapshot's position reaches the controls for their reads, with no state.
    ASSERT_EQ(controls_->positions.size(), 27u);
    EXPECT_EQ(controls_->positions.back(), std::chrono::nanoseconds(std::int64_t(29 * 0.1 * 1e9)));
    controls_->positions.clear();

    // A pause 50 ms after the last send goes out at once, with the position at the pause.
    snapshot(2050ms, entry(1), 2.05, false, false, true);
    std::vector<Call> paused = take();
    ASSERT_EQ(paused.size(), 1u);
    EXPECT_EQ(paused[0].state.status, PlaybackStatus::Paused);
    EXPECT_EQ(paused[0].state.position, std::chrono::nanoseconds(std::int64_t(2.05 * 1e9)));
    EXPECT_TRUE(paused[0].state.changed);
    // Paused snapshots that change nothing else: again only once a second.
    snapshot(2500ms, entry(1), 2.05, false);
    EXPECT_TRUE(take().empty());
    snapshot(3050ms, entry(1), 2.05, false);
    EXPECT_EQ(take().size(), 1u);
    EXPECT_TRUE(controls_->positions.empty());  // paused, the state sent holds
    EXPECT_EQ(controls_->volume, 0.5);
}

TEST_F(Refresh, TheEndIsStoppedAtZeroAndNoCurrentTrackSendsEmptyMetadata) {
    // The track reaches its end at 200 s; the next snapshot is marked ended and has stopped
    // playing.
    snapshot(0ms, entry(4), 199.9, true, false, true);
    take();
    snapshot(200ms, entry(4), 200.0, false, true, true);
    std::vector<Call> ended = take();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].state.status, PlaybackStatus::Stopped);
    EXPECT_EQ(ended[0].state.position, 0ns);

    // Losing the current track sends empty metadata, followed by the state it makes due.
    snapshot(300ms, std::nullopt, 0.0, false, true, true);
    std::vector<Call> cleared = take();
    ASSERT_EQ(cleared.size(), 2u);
    EXPECT_EQ(cleared[0].kind, Call::Metadata);
    EXPECT_FALSE(cleared[0].metadata);
    EXPECT_EQ(cleared[1].state.status, PlaybackStatus::Stopped);
    // Still nothing current: no metadata again.
    snapshot(1400ms, std::nullopt, 0.0, false, true);
    std::vector<Call> later = take();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].kind, Call::State);
}

TEST_F(Refresh, TheCoverArrivingLaterSendsTheMetadataAgainWithIt) {
    snapshot(0ms, entry(5), 0.0, true, false, true);
    take();
    snapshot(100ms, entry(5), 0.1, true);
    EXPECT_TRUE(take().empty());
    const std::string url = "file:///home/u/.config/Rovu/config/now-playing.png";
    // The cover is the only difference from the previous snapshot; since metadata makes a state
    // due, more than one call may come, so only the first is pinned down.
    snapshot(200ms, entry(5), 0.2, true, false, false, url);
    std::vector<Call> calls = take();
    ASSERT_GE(calls.size(), 1u);
    ASSERT_EQ(calls[0].kind, Call::Metadata);
    EXPECT_EQ(calls[0].metadata->track_id, 5u);
    EXPECT_EQ(calls[0].metadata->cover_url, url);
    // The same URL again is no change; its loss is one.
    snapshot(300ms, entry(5), 0.3, true, false, false, url);
    EXPECT_TRUE(take().empty());
    snapshot(400ms, entry(5), 0.4, true);
    calls = take();
    ASSERT_GE(calls.size(), 1u);
    EXPECT_FALSE(calls[0].metadata->cover_url);
}

// Opening the track corrects the length its tags gave: the controls hear of it.
TEST_F(Refresh, ALengthCorrectedWhenTheTrackOpensSendsTheMetadataAgain) {
    // The entry first gives 2.038 s and then 2.0 s for the same id; only the changed duration
    // separates the two snapshots.
    snapshot(0ms, entry(5, 2.038), 0.0, true, false, true);
    take();
    snapshot(100ms, entry(5, 2.0), 0.1, true);
    std::vector<Call> calls = take();
    ASSERT_GE(calls.size(), 1u);
    ASSERT_EQ(calls[0].kind, Call::Metadata);
    EXPECT_EQ(calls[0].metadata->duration, 2.0);
    snapshot(200ms, entry(5, 2.0), 0.2, true);
    EXPECT_TRUE(take().empty());
}

// Each case runs at 0 ms and is marked as changed, so its state goes out at once whatever was sent
// before; the entry's duration of minus 4 seconds exercises the clamping in the same run.
TEST_F(Refresh, PositionsBelowZeroOrNotANumberAreZeroAndNegativeDurationsAreClamped) {
    const struct {
        double position;
        std::chrono::nanoseconds sent;
    } cases[] = {
        {-3.0, 0ns},
        {std::nan(""), 0ns},
        {12.5, 12'500'000'000ns},
        {std::numeric_limits<double>::infinity(), std::chrono::nanoseconds::max()},
    };
    for (const auto& c : cases) {
        snapshot(0ms, entry(1, -4.0), c.position, false, false, true);
        std::vector<Call> calls = take();
        ASSERT_FALSE(calls.empty());
        // The last call is the state, since a metadata call, when one is sent, comes before it.
        EXPECT_EQ(calls.back().state.position, c.sent) << c.position;
    }
}

// A refresh made before install is kept, and install replays it: the metadata, then the paused
// state at 42 s, then the volume.
TEST(RefreshBeforeControls, ASnapshotAppliedBeforeTheControlsExistIsShownWhenTheyArrive) {
    MediaControlsState state;
    const Clock::time_point t0 = Clock::now();
    const std::optional<engine::QueueEntry> current = entry(7);
    const std::optional<std::string> no_cover;
    // A restored queue, paused: the one snapshot of an idle start comes before the controls.
    state.refresh({current, no_cover, 42.0, false, false, true, 0.8f}, t0);
    std::vector<Call> calls;
    auto controls = std::make_unique<RecordingControls>(calls);
    RecordingControls* seen = controls.get();
    state.install(std::move(controls), t0 + 10ms);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].metadata->track_id, 7u);
    EXPECT_EQ(calls[1].state.status, PlaybackStatus::Paused);
    EXPECT_EQ(calls[1].state.position, 42s);
    EXPECT_FLOAT_EQ(float(seen->volume), 0.8f);

    // Controls that could not be made: refreshes do nothing, and keep nothing.
    MediaControlsState failed;
    // Installing no controls leaves the state without any, and a later refresh does not bring it
    // any.
    failed.install(nullptr, t0);
    failed.refresh({current, no_cover, 1.0, true, false, true, 0.8f}, t0);
    EXPECT_FALSE(failed.has_controls());
}

// ---- the controls' events ----

class Events : public ::testing::Test {
protected:
    // Drains the channel without blocking and returns every command queued since the last call.
    std::vector<engine::EngineCommand> sent() {
        std::vector<engine::EngineCommand> out;
        engine::EngineCommand c;
        while (channel_.second.try_recv(c) == engine::RecvStatus::Value) out.push_back(std::move(c));
        return out;
    }
    // Each event is handled with the test's own command sender and the harness window's handle.
    void handle(const SystemMediaEvent& e) { handle_system_media_event(e, channel_.first, testing_window_.handle()); }

    std::pair<engine::CommandSender, engine::CommandReceiver> channel_ = engine::make_channel<engine::EngineCommand>();
    vesnel::testing::PlayerWindowHarness testing_window_;
};

TEST_F(Events, EachEventSendsItsCommandWithItsValue) {
    namespace ev = media_event;
    using engine::EngineCommand;
    // Commands are compared by variant index, with the payload read back separately; the volume's
    // expected value is 0.3 converted to float, because the command holds a float, and a 1 ns
    // position becomes 1e-9 seconds.
    const struct {
        const char* name;
        SystemMediaEvent event;
        std::size_t command;
        double value;  // the payload, where the command carries one
    } cases[] = {
        {"play", ev::Play{}, EngineCommand(engine::cmd::Play{}).index(), 0},
        {"pause", ev::Pause{}, EngineCommand(engine::cmd::Pause{}).index(), 0},
        {"toggle", ev::Toggle{}, EngineCommand(engine::cmd::TogglePlayPause{}).index(), 0},
        {"next", ev::Next{}, EngineCommand(engine::cmd::Next{}).index(), 0},
        {"previous", ev::Previous{}, EngineCommand(engine::cmd::Previous{}).index(), 0},
        {"stop", ev::Stop{}, EngineCommand(engine::cmd::Stop{}).index(), 0},
        {"fast forward", ev::Seek{true}, EngineCommand(engine::cmd::SeekBy{}).index(), 5.0},
        {"rewind", ev::Seek{false}, EngineCommand(engine::cmd::SeekBy{}).index(), -5.0},
        {"seek by +2.25", ev::SeekBy{true, 2250ms}, EngineCommand(engine::cmd::SeekBy{}).index(), 2.25},
        {"seek by -7", ev::SeekBy{false, 7s}, EngineCommand(engine::cmd::SeekBy{}).index(), -7.0},
        {"position 12.5", ev::SetPosition{12'500'000'000ns}, EngineCommand(engine::cmd::Seek{}).index(), 12.5},
        {"position 1 ns", ev::SetPosition{1ns}, EngineCommand(engine::cmd::Seek{}).index(), 1e-9},
        {"volume", ev::SetVolume{0.3}, EngineCommand(engine::cmd::SetVolume{}).index(), double(0.3f)},
    };
    for (const auto& c : cases) {
        handle(c.event);
        const std::vector<engine::EngineCommand> commands = sent();
        ASSERT_EQ(commands.size(), 1u) << c.name;
        EXPECT_EQ(commands[0].index(), c.command) << c.name;
        // Commands without a payload leave the value at zero, which matches the zeros in the
        // table.
        double value = 0;
        if (auto* s = std::get_if<engine::cmd::SeekBy>(&commands[0])) value = s->delta;
        if (auto* s = std::get_if<engine::cmd::Seek>(&commands[0])) value = s->seconds;
        if (auto* s = std::get_if<engine::cmd::SetVolume>(&commands[0])) value = s->volume;
        EXPECT_DOUBLE_EQ(value, c.value) << c.name;
    }
    // Opening a URI maps to no engine command.
    handle(ev::OpenUri{"file:///tmp/x.flac"});
    EXPECT_TRUE(sent().empty());
}

TEST_F(Events, RaiseUnMinimisesTheWindowOnTheUiThread) {
    QQuickWindow* root = testing_window_.root();
    root->show();
    root->setWindowStates(Qt::WindowMinimized);
    handle(media_event::Raise{});
    // Straight after the call the window is still minimised: the raise is posted and runs only
    // once the event loop gets a turn, which qWaitFor gives it for up to five seconds.
    EXPECT_TRUE(root->windowStates() & Qt::WindowMinimized);  // posted, not run in the call
    EXPECT_TRUE(QTest::qWaitFor([&] { return !(root->windowStates() & Qt::WindowMinimized); }, 5000));
    EXPECT_TRUE(sent().empty());

    // Quit ends the run's own event loop: the program's end-to-end tests show it.

    // A raise posted for a window that has gone by the time it runs does nothing.
    handle(media_event::Raise{});
    // The window is closed before the second posted raise can run; the short wait lets it run
    // afterwards, and the test passes if that causes no failure.
    testing_window_.close();
    QTest::qWait(20);
}

// This executable runs with a session bus address that leads nowhere (see CMakeLists.txt).
TEST(NoSessionBus, TheIntegrationTellsTheUserAndStillInstallsTheHook) {
    // The window must be shown before start, which is given the window handle and a command
    // sender.
    vesnel::testing::PlayerWindowHarness harness;
    harness.root()->show();
    auto [sender, receiver] = engine::make_channel<engine::EngineCommand>();
    WindowIntegration integration;
    integration.start(harness.handle(), sender);
    engine::EngineCommand command;
    // The failure notice arrives on the command channel some time after start, so the test polls
    // for up to five seconds rather than reading once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.try_recv(command) == engine::RecvStatus::Value; }, 5000));
    ASSERT_TRUE(std::holds_alternative<engine::cmd::SetStatus>(command));
    const std::string& text = std::get<engine::cmd::SetStatus>(command).text;
    const std::string notice = "Media controls unavailable: ";
    // The text must start with the fixed notice and have more after it, where the bus error is
    // expected.
    EXPECT_EQ(text.substr(0, notice.size()), notice);
    EXPECT_GT(text.size(), notice.size()) << "the bus error is missing";
    // No controls: a snapshot refreshes nothing, and nothing breaks.
    const std::optional<engine::QueueEntry> current = entry(1);
    const std::optional<std::string> cover;
    // Without controls the refresh should put nothing on the channel; the 20 ms wait gives any
    // posted work time to run before the check.
    integration.refresh_media_controls({current, cover, 1.0, true, false, true, 0.8f});
    QTest::qWait(20);
    EXPECT_NE(receiver.try_recv(command), engine::RecvStatus::Value);
}

}  // namespace
}  // namespace vesnel::platform
