// Publishing: the headless status channel.

#include "engine_harness.h"

namespace vesnel::engine::test {
namespace {

TEST(EnginePublishing, HeadlessChannelDropsThe17thSnapshot) {
    auto [tx, rx] = make_bounded_channel<EngineSnapshot>(16);
    HarnessOptions o;
    o.publisher = std::make_unique<StatusChannelPublisher>(std::move(tx));
    Harness h(std::move(o));
    for (int i = 0; i < 30; ++i) h.command(cmd::ScanActivity{true});  // 31 snapshots offered
    std::vector<EngineSnapshot> got;
    EngineSnapshot s;
    while (rx.try_recv(s) == RecvStatus::Value) got.push_back(std::move(s));
    ASSERT_EQ(got.size(), 16u);
    EXPECT_TRUE(got.front().queue);  // the first snapshot
    EXPECT_TRUE(got.front().play_state_changed);
    EXPECT_EQ(h.e->scan_count, 30u);
    h.command(cmd::ScanActivity{true});  // read again: delivered again
    EXPECT_EQ(rx.try_recv(s), RecvStatus::Value);
    EXPECT_EQ(s.scanning, true);
    EXPECT_FALSE(s.queue);  // the dropped snapshots took nothing the next one repeats
}

TEST(EnginePublishing, EveryStatusTextIsANoticeInOrderAlsoWhenReplacedUnseen) {
    auto [tx, rx] = make_bounded_channel<EngineSnapshot>(16);
    auto [notice_tx, notice_rx] = make_channel<std::string>();
    HarnessOptions o;
    o.startup_notice = "Could not read session: Is a directory (os error 21)";
    o.publisher = std::make_unique<StatusChannelPublisher>(std::move(tx), std::move(notice_tx));
    Harness h(std::move(o));
    // One pass takes all three commands: two tracks fail to open, one after the other, between
    // two status texts, and only the last text reaches a snapshot.
    h.send(cmd::SetStatus{"first"});
    h.send(cmd::AddTracks{{QueueEntry{"/missing/a.wav", "a"}, QueueEntry{"/missing/b.wav", "b"}}, true});
    h.send(cmd::SetStatus{"first"});
    h.pass();

    std::vector<std::string> notices;
    std::string notice;
    while (notice_rx.try_recv(notice) == RecvStatus::Value) notices.push_back(notice);
    ASSERT_EQ(notices.size(), 5u);
    EXPECT_EQ(notices[0], "Could not read session: Is a directory (os error 21)");
    EXPECT_EQ(notices[1], "first");
    EXPECT_TRUE(notices[2].starts_with("Skipped a: ")) << notices[2];
    EXPECT_TRUE(notices[3].starts_with("Skipped b: ")) << notices[3];
    EXPECT_EQ(notices[4], "first");

    std::vector<std::string> shown;
    EngineSnapshot s;
    while (rx.try_recv(s) == RecvStatus::Value) shown.push_back(s.status_text);
    EXPECT_EQ(shown, (std::vector<std::string>{"Could not read session: Is a directory (os error 21)", "first"}));
}

}  // namespace
}  // namespace vesnel::engine::test
