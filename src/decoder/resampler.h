#pragma once
// Our sample-rate converter: windowed-sinc interpolation at a fixed ratio over two channels.
//
// 128 taps, cutoff 0.95 of the lower Nyquist frequency, a table oversampled 128 times with the
// squared Blackman-Harris window, linear interpolation between table points. Each call takes
// exactly `chunk_frames` input frames per channel. Output frame k lies at input time
// k x source_rate / output_rate: the filter's delay is held back inside (the first call returns
// about 64 frames fewer), so a caller that wants every frame feeds zero chunks at the end.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/result.h"

namespace vesnel::decoder {

class SincResampler {
public:
    static constexpr std::size_t taps = 128;
    static constexpr std::size_t oversampling = 128;
    static constexpr std::size_t chunk_frames = 1024;
    static constexpr double cutoff = 0.95;

    // A converter from `source_rate` to `output_rate`; fails with a text on a rate of 0 or a
    // ratio outside 1/256 .. 256.
    static Result<SincResampler> create(std::uint32_t source_rate, std::uint32_t output_rate);

    double ratio() const { return ratio_; }

    // Converts exactly `chunk_frames` frames of `left` and `right`; appends the frames that
    // input completes to `out_left` and `out_right` and returns their count.
    std::size_t process(const float* left, const float* right, std::vector<float>& out_left,
                        std::vector<float>& out_right);

private:
    SincResampler() = default;
    void coefficients(std::uint64_t phase, float* row) const;

    double ratio_ = 1.0;
    std::uint64_t step_num_ = 1;  // input frames per output frame = step_num_ / step_den_
    std::uint64_t step_den_ = 1;
    std::vector<float> table_rows_;  // (oversampling + 1) rows of `taps` coefficients
    std::vector<float> phase_rows_;  // one interpolated row per phase, when there are few phases
    std::vector<float> scratch_row_;
    std::vector<float> history_left_;
    std::vector<float> history_right_;
    std::int64_t history_base_ = 0;   // input frame index of history_*[0]
    std::uint64_t next_output_ = 0;   // index of the next output frame
    std::uint64_t phase_ = 0;         // (next_output_ x step_num_) mod step_den_
    std::int64_t next_input_ = 0;     // floor(next_output_ x step_num_ / step_den_)
};

}  // namespace vesnel::decoder
