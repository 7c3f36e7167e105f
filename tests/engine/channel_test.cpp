/*
 * Exercises the engine's channels, which are created as sender and receiver pairs, either bounded
 * or unbounded. The tests cover a bounded queue refusing sends when it is full, and the receiver
 * reporting Disconnected only once every sender is gone and the queue is drained. They also cover
 * timed waits, sends after the receiver has been dropped, and each sender's order being kept while
 * four threads send at once. Results arrive as RecvStatus values, or as a bool from send and
 * try_send.
 */
#include "engine/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vesnel::engine {
namespace {

using namespace std::chrono_literals;

TEST(Channel, BoundedDropsWhenFullUntilRead) {
    auto [tx, rx] = make_bounded_channel<int>(16);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(tx.try_send(i));
    EXPECT_FALSE(tx.try_send(16));  // the 17th is dropped, the sender does not wait
    int v = -1;
    ASSERT_EQ(rx.try_recv(v), RecvStatus::Value);
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(tx.try_send(17));  // room again after one read
    std::vector<int> rest;
    while (rx.try_recv(v) == RecvStatus::Value) rest.push_back(v);
    // 16 values remain: the 1 through 15 from before, plus 17. The 16 was refused.
    ASSERT_EQ(rest.size(), 16u);
    EXPECT_EQ(rest.front(), 1);
    EXPECT_EQ(rest.back(), 17);
}

TEST(Channel, ReceiverSeesDisconnectOnlyAfterEveryQueuedValue) {
    auto [tx, rx] = make_channel<int>();
    {
        Sender<int> clone = tx;
        clone.send(1);
        // Moving tx leaves it empty, so once clone and moved leave the scope no sender exists, but
        // both values stay queued.
        Sender<int> moved = std::move(tx);
        moved.send(2);
    }
    int v = 0;
    EXPECT_EQ(rx.recv_for(1s, v), RecvStatus::Value);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(rx.try_recv(v), RecvStatus::Value);
    EXPECT_EQ(v, 2);
    // Disconnected appears only after both queued values have been read.
    EXPECT_EQ(rx.try_recv(v), RecvStatus::Disconnected);
    EXPECT_EQ(rx.recv_for(1s, v), RecvStatus::Disconnected);  // returns at once
}

TEST(Channel, TimedReceiveTimesOutAndWakesForALateSend) {
    auto [tx, rx] = make_channel<int>();
    int v = 0;
    EXPECT_EQ(rx.recv_for(5ms, v), RecvStatus::Timeout);
    EXPECT_EQ(rx.try_recv(v), RecvStatus::Empty);  // it never waits
    // The thread captures its own copy of tx, so tx stays alive and recv_for returns because of
    // the value, not because of a disconnect.
    std::thread late([s = tx]() mutable {
        std::this_thread::sleep_for(20ms);
        s.send(7);
    });
    EXPECT_EQ(rx.recv_for(10s, v), RecvStatus::Value);
    EXPECT_EQ(v, 7);
    late.join();
}

TEST(Channel, SendAfterReceiverIsGoneFailsSilently) {
    auto [tx, rx] = make_channel<int>();
    auto [btx, brx] = make_bounded_channel<int>(16);
    { auto gone = std::move(rx); }
    { auto gone = std::move(brx); }
    EXPECT_FALSE(tx.send(1));
    EXPECT_FALSE(btx.try_send(1));
    Sender<int> clone = tx;  // a sender made afterwards fails the same way
    EXPECT_FALSE(clone.send(2));
}

TEST(Channel, ManySendersOneReceiverKeepEachSendersOrder) {
    auto [tx, rx] = make_channel<int>();
    constexpr int kPerSender = 2000;
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s) {
        senders.emplace_back([s, c = tx]() mutable {
            for (int i = 0; i < kPerSender; ++i) c.send(s * kPerSender + i);
        });
    }
    { auto drop = std::move(tx); }
    int last[4] = {-1, -1, -1, -1};
    int count = 0;
    int v = 0;
    // After tx is dropped, only the threads' copies keep the channel open, so the loop ends with
    // Disconnected once all four have finished and everything is read.
    while (rx.recv_for(10s, v) == RecvStatus::Value) {
        // Sender s sends s * 2000 through s * 2000 + 1999, so dividing by kPerSender recovers s.
        const int s = v / kPerSender;
        // Only each sender's own values must rise; values from different senders may interleave
        // freely.
        EXPECT_GT(v, last[s]);
        last[s] = v;
        ++count;
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(count, 4 * kPerSender);
}

}  // namespace
}  // namespace vesnel::engine
