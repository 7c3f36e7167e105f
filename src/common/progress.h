#pragma once
// A count that a thread raises each time its work gets a step further, read by another that
// waits for that work: a count that moves tells a slow disk from a stuck one.

#include <atomic>
#include <cstdint>

namespace vesnel {

class ProgressCount {
public:
    // Any thread.
    void step() { count_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t value() const { return count_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> count_{0};
};

}  // namespace vesnel
