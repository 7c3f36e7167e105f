#pragma once
// Whether two sessions hold the same values, floats compared bit for bit in meaning.

#include <gtest/gtest.h>

#include <cmath>

#include "session/session.h"

namespace vesnel::session {

// Equal values; any NaN equals any NaN, and 0.0 differs from -0.0.
template <class F>
bool same_float(F a, F b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

inline void expect_same(const Session& read, const engine::SessionRecord& saved) {
    EXPECT_EQ(read.queue, saved.queue);
    EXPECT_EQ(read.current, saved.current);
    EXPECT_TRUE(same_float(read.position, saved.position)) << read.position << " vs " << saved.position;
    EXPECT_TRUE(same_float(read.volume, saved.volume)) << read.volume << " vs " << saved.volume;
    EXPECT_EQ(read.muted, saved.muted);
    EXPECT_EQ(read.shuffle, saved.shuffle);
    EXPECT_EQ(read.repeat, saved.repeat);
    EXPECT_TRUE(same_float(read.width, saved.width)) << read.width << " vs " << saved.width;
    EXPECT_TRUE(same_float(read.height, saved.height)) << read.height << " vs " << saved.height;
    EXPECT_EQ(read.dark_mode, saved.dark_mode);
    EXPECT_EQ(read.compact, saved.compact);
    EXPECT_EQ(read.pinned, saved.pinned);
    EXPECT_EQ(read.auto_float, saved.auto_float);
}

}  // namespace vesnel::session
