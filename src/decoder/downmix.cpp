/*
 * Folds interleaved multichannel float frames down to stereo. roles_of gives each channel index a
 * role, and downmix_weight maps a role to a left and a right gain. The Downmix constructor stores
 * those gains along with one divisor per side. apply then mixes each frame with the gains, except
 * that a single channel is copied to both sides and two channels pass through unchanged.
 */
#include "decoder/downmix.h"

#include <algorithm>

namespace vesnel::decoder {
namespace {

// A layout with no channel order takes the default layout for its channel count, so every index
// still gets a role. usual is released on both paths.
std::vector<AVChannel> roles_of(const AVChannelLayout& layout) {
    const int count = layout.nb_channels;
    AVChannelLayout usual{};
    const AVChannelLayout* source = &layout;
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&usual, count);
        source = &usual;
    }
    std::vector<AVChannel> roles;
    roles.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        roles.push_back(av_channel_layout_channel_from_index(source, static_cast<unsigned>(i)));
    }
    av_channel_layout_uninit(&usual);
    return roles;
}

}  // namespace

// Every role not listed here, such as front centre, goes to both sides at 0.707. Both LFE roles
// are dropped.
StereoFrame downmix_weight(AVChannel role) {
    switch (role) {
    case AV_CHAN_FRONT_LEFT: return {1.0f, 0.0f};
    case AV_CHAN_FRONT_RIGHT: return {0.0f, 1.0f};
    case AV_CHAN_LOW_FREQUENCY:
    case AV_CHAN_LOW_FREQUENCY_2: return {0.0f, 0.0f};
    case AV_CHAN_BACK_LEFT:
    case AV_CHAN_SIDE_LEFT: return {0.707f, 0.0f};
    case AV_CHAN_BACK_RIGHT:
    case AV_CHAN_SIDE_RIGHT: return {0.0f, 0.707f};
    default: return {0.707f, 0.707f};
    }
}

Downmix::Downmix(const AVChannelLayout& layout) : roles_(roles_of(layout)) {
    float left_sum = 0.0f;
    float right_sum = 0.0f;
    for (AVChannel role : roles_) {
        const StereoFrame w = downmix_weight(role);
        left_.push_back(w.left);
        right_.push_back(w.right);
        left_sum += w.left;
        right_sum += w.right;
    }
    // Each divisor is that side's weight sum, but never below 1, so mixing never raises a level.
    // For example, 5.1 (FL FR FC LFE BL BR) gives left 1 + 0.707 + 0 + 0.707 = 2.414, and each
    // left output is the weighted sum divided by 2.414.
    left_norm_ = std::max(left_sum, 1.0f);
    right_norm_ = std::max(right_sum, 1.0f);
}

void Downmix::apply(const float* samples, std::size_t frames, std::vector<StereoFrame>& out) const {
    const std::size_t n = roles_.size();
    // One channel feeds both sides at full level, whatever its role. Two channels pass through as
    // left and right, whatever their roles.
    if (n == 1) {
        for (std::size_t i = 0; i < frames; ++i) out.push_back({samples[i], samples[i]});
        return;
    }
    if (n == 2) {
        for (std::size_t i = 0; i < frames; ++i) out.push_back({samples[2 * i], samples[2 * i + 1]});
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        const float* s = samples + i * n;
        float l = 0.0f;
        float r = 0.0f;
        for (std::size_t c = 0; c < n; ++c) {
            l += s[c] * left_[c];
            r += s[c] * right_[c];
        }
        out.push_back({l / left_norm_, r / right_norm_});
    }
}

}  // namespace vesnel::decoder
