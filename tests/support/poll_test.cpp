#include "support/poll.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vesnel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PollUntil, EndsAtTheFirstCheckThatHoldsAndGivesUpOnlyAfterACheckPastTheLimit) {
    int checks = 0;
    EXPECT_TRUE(poll_until([&] { return ++checks == 3; }, 10s, 1ms));
    EXPECT_EQ(checks, 3);

    // The condition gets its last look once the limit has passed, however the pauses fell.
    const auto start = Clock::now();
    auto last_check = start;
    EXPECT_FALSE(poll_until(
        [&] {
            last_check = Clock::now();
            return false;
        },
        30ms, 7ms));
    EXPECT_GE(last_check - start, 30ms);
}

}  // namespace
}  // namespace vesnel::testing
