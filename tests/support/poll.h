#pragma once
// Waiting for something to happen: a condition checked until it holds or a limit has passed.
// A test that waits for an event waits for its sign, never for a fixed time; a fixed wait is
// left only where a test shows that nothing happens.

#include <chrono>
#include <thread>

namespace vesnel::testing {

// How a poll lets time pass between two checks.
using PollPause = void (*)(std::chrono::milliseconds);

inline void sleep_between(std::chrono::milliseconds step) { std::this_thread::sleep_for(step); }

// Checks `done` until it holds or `limit` has passed, with `pause(step)` between checks;
// whether it held. The last check comes after the limit, so a check that was slow to run
// still counts.
template <class Done>
bool poll_until(Done&& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(10), PollPause pause = sleep_between) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const bool late = std::chrono::steady_clock::now() >= end;
        if (done()) return true;
        if (late) return false;
        pause(step);
    }
}

}  // namespace vesnel::testing
