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

}  // namespace
}  // namespace vesnel::engine::test
