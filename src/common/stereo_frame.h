#pragma once

namespace vesnel {

// One stereo frame as the engine carries audio: 32-bit floats, nominally -1 to 1.
struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
    friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

}  // namespace vesnel
