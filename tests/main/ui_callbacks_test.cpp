// The window's callbacks: each user action becomes the one command it stands for, or none.

#include <gtest/gtest.h>

#include "main/ui_callbacks.h"

namespace vesnel::shell {
namespace {

// Each test gets a fresh command channel; sender_ and receiver_ are references into channel_, so
// channel_ has to stay declared above them or they would bind to a pair not yet built.
class Callbacks : public ::testing::Test {
protected:
    // The commands sent so far, as their variant indexes and the values they carry.
    std::vector<engine::EngineCommand> sent() {
        // Drains everything queued so far, so each call sees only what the callbacks sent since
        // the previous call; the loop stops at the first status other than Value.
        std::vector<engine::EngineCommand> out;
        engine::EngineCommand c;
        while (receiver_.try_recv(c) == engine::RecvStatus::Value) out.push_back(std::move(c));
        return out;
    }

    std::pair<engine::CommandSender, engine::CommandReceiver> channel_ = engine::make_channel<engine::EngineCommand>();
    engine::CommandSender& sender_ = channel_.first;
    engine::CommandReceiver& receiver_ = channel_.second;
};

template <class T>
bool is(const engine::EngineCommand& c) {
    return std::holds_alternative<T>(c);
}

// The expected command is kept as its variant index, taken from a built command, so the table
// holds whatever order the alternatives have.
TEST_F(Callbacks, EachActionKeySendsItsCommandAndNothingElseDoes) {
    const struct {
        const char* key;
        std::size_t command;
    } keys[] = {
        {"toggle", engine::EngineCommand(engine::cmd::TogglePlayPause{}).index()},
        {"stop", engine::EngineCommand(engine::cmd::Stop{}).index()},
        {"next", engine::EngineCommand(engine::cmd::Next{}).index()},
        {"previous", engine::EngineCommand(engine::cmd::Previous{}).index()},
        {"mute", engine::EngineCommand(engine::cmd::ToggleMute{}).index()},
        {"shuffle", engine::EngineCommand(engine::cmd::ToggleShuffle{}).index()},
        {"repeat", engine::EngineCommand(engine::cmd::CycleRepeat{}).index()},
    };
    // Draining after every key shows that one action sends exactly one command, not one plus
    // leftovers.
    for (const auto& k : keys) {
        handle_action(sender_, k.key);
        const auto commands = sent();
        ASSERT_EQ(commands.size(), 1u) << k.key;
        EXPECT_EQ(commands[0].index(), k.command) << k.key;
    }
    // Matching is exact: a changed case, a trailing space, an empty string or an unknown name each
    // send nothing.
    for (const char* other : {"Toggle", "pause", "", "next ", "play"}) {
        handle_action(sender_, other);
        EXPECT_TRUE(sent().empty()) << other;
    }
}

// Ten calls, six sends: volume 1.5 and seek -0.25 go through as given, while any move or row call
// with a negative row is dropped.
TEST_F(Callbacks, ValuesPassUnchangedAndNegativeRowsSendNothing) {
    on_set_volume(sender_, 1.5f);
    on_seek_to(sender_, -0.25f);
    on_play_row(sender_, -1);
    on_play_row(sender_, 0);
    on_remove_row(sender_, -1);
    on_remove_row(sender_, 2);
    on_move_row(sender_, 2, -1);
    on_move_row(sender_, -1, 2);
    // A move onto its own row is still sent, as MoveEntry 3 to 3.
    on_move_row(sender_, 3, 3);
    on_clear_queue(sender_);

    const auto c = sent();
    ASSERT_EQ(c.size(), 6u);
    ASSERT_TRUE(is<engine::cmd::SetVolume>(c[0]));
    EXPECT_EQ(std::get<engine::cmd::SetVolume>(c[0]).volume, 1.5f);
    ASSERT_TRUE(is<engine::cmd::SeekFraction>(c[1]));
    EXPECT_EQ(std::get<engine::cmd::SeekFraction>(c[1]).fraction, -0.25f);
    ASSERT_TRUE(is<engine::cmd::PlayAt>(c[2]));
    EXPECT_EQ(std::get<engine::cmd::PlayAt>(c[2]).index, 0u);
    ASSERT_TRUE(is<engine::cmd::RemoveAt>(c[3]));
    EXPECT_EQ(std::get<engine::cmd::RemoveAt>(c[3]).index, 2u);
    ASSERT_TRUE(is<engine::cmd::MoveEntry>(c[4]));
    EXPECT_EQ(std::get<engine::cmd::MoveEntry>(c[4]).from, 3u);
    EXPECT_EQ(std::get<engine::cmd::MoveEntry>(c[4]).to, 3u);
    EXPECT_TRUE(is<engine::cmd::ClearQueue>(c[5]));
}

// The receiver is moved into a block-scoped object that is destroyed at the block's end, so every
// later send goes to a channel with no receiver.
TEST(CallbacksWithoutEngine, SendsToAGoneEngineAreDropped) {
    auto [sender, receiver] = engine::make_channel<engine::EngineCommand>();
    { auto gone = std::move(receiver); }
    handle_action(sender, "next");
    on_play_row(sender, 1);
    platform::Pickers pickers;
    on_add_music(ui::PlayerWindowHandle(), pickers, false, sender);  // no window: nothing at all
    EXPECT_FALSE(pickers.picker_open());
}

}  // namespace
}  // namespace vesnel::shell
