/*
 * Tests start_thread and start_detached_thread: each runs its body on a new thread with the
 * requested name and stack size, which the body reads back about itself through pthread calls. It
 * also checks that a JoinableThread handle waits for its thread on join, on destruction and when
 * assigned a new thread, hands the thread over on move, and lets join_for give up at a deadline.
 */
#include "common/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/poll.h"

namespace vesnel {
namespace {

using namespace std::chrono_literals;

struct Seen {
    std::string name;
    std::size_t stack = 0;
};

// The calling thread's name and stack size.
Seen look_at_this_thread() {
    Seen seen;
    // Linux limits thread names to 16 bytes including the terminator, so this buffer holds any
    // name the thread can have.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.name = name;
    pthread_attr_t attr;
    // On failure the stack stays 0, so the stack size checks fail instead of passing by chance.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &seen.stack);
        pthread_attr_destroy(&attr);
    }
    return seen;
}

TEST(StartThread, RunsTheBodyNamedWithItsStackAndJoins) {
    Seen seen;
    JoinableThread thread = start_thread("rovu-test", 3 * 1024 * 1024, "start test thread",
                                         [&seen] { seen = look_at_this_thread(); });
    EXPECT_TRUE(thread.joinable());
    thread.join();
    EXPECT_FALSE(thread.joinable());
    EXPECT_EQ(seen.name, "rovu-test");
    // The test checks for at least the requested size, since the reported stack may be larger than
    // asked.
    EXPECT_GE(seen.stack, 3u * 1024 * 1024);
}

TEST(StartThread, DroppingOrReplacingTheHandleWaitsForTheThread) {
    std::atomic<bool> first_done{false};
    std::atomic<bool> release_second{false};
    std::atomic<bool> second_done{false};
    {
        JoinableThread thread = start_thread("rovu-test", kThreadStack, "start test thread", [&] {
            // The sleep keeps this thread running when its handle is replaced, so first_done being
            // true below shows that the assignment waited.
            std::this_thread::sleep_for(50ms);
            first_done = true;
        });
        thread = start_thread("rovu-test", kThreadStack, "start test thread", [&] {
            while (!release_second) std::this_thread::sleep_for(1ms);
            second_done = true;
        });
        EXPECT_TRUE(first_done);  // joined when its handle was replaced
        JoinableThread moved = std::move(thread);
        EXPECT_FALSE(thread.joinable());
        EXPECT_TRUE(moved.joinable());
        release_second = true;
    }
    EXPECT_TRUE(second_done);  // joined when its handle went
}

TEST(StartDetachedThread, RunsTheBodyNamed) {
    std::atomic<bool> finished{false};
    Seen seen;
    start_detached_thread("rovu-detached", kThreadStack, "start test thread", [&] {
        seen = look_at_this_thread();
        finished = true;
    });
    // A detached thread cannot be joined, so the test polls for its flag instead.
    ASSERT_TRUE(testing::poll_until([&] { return finished.load(); }, 10s, 1ms));
    EXPECT_EQ(seen.name, "rovu-detached");
    EXPECT_GE(seen.stack, kThreadStack);
}

TEST(StartThread, ABoundedJoinGivesUpOnAThreadThatRunsOnAndJoinsOneThatEnded) {
    std::atomic<bool> release{false};
    JoinableThread thread = start_thread("vesnel-test", kThreadStack, "start test thread", [&] {
        while (!release) std::this_thread::sleep_for(1ms);
    });
    // A timed-out wait leaves the handle joinable, so it can be waited on again.
    EXPECT_FALSE(thread.join_for(0ms));
    EXPECT_FALSE(thread.join_for(50ms));
    EXPECT_TRUE(thread.joinable());
    release = true;
    EXPECT_TRUE(thread.join_for(10s));
    EXPECT_FALSE(thread.joinable());
    EXPECT_TRUE(thread.join_for(0ms));  // nothing left to wait for
}

}  // namespace
}  // namespace vesnel
