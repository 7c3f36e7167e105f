#pragma once
// Folding any channel layout down to stereo by channel role.

#include <cstddef>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "common/stereo_frame.h"

namespace vesnel::decoder {

// The weights of one layout, computed once per layout and applied to interleaved frames.
class Downmix {
public:
    // Weights for `layout`; a layout without a channel order gets the usual one for its count.
    explicit Downmix(const AVChannelLayout& layout);

    std::size_t channels() const { return left_.size(); }

    // Appends one stereo frame per `channels()` interleaved samples of `samples`.
    void apply(const float* samples, std::size_t frames, std::vector<StereoFrame>& out) const;

private:
    std::vector<AVChannel> roles_;
    std::vector<float> left_;
    std::vector<float> right_;
    float left_norm_ = 1.0f;
    float right_norm_ = 1.0f;
};

// The (left, right) weight of one channel role.
StereoFrame downmix_weight(AVChannel role);

}  // namespace vesnel::decoder
