#include "decoder/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <string>

namespace vesnel::decoder {
namespace {

constexpr std::size_t half_taps = SincResampler::taps / 2;
// Distinct phases up to this count get their own precomputed row (at most 512 KiB).
constexpr std::uint64_t max_cached_phases = 1024;

// The AVX2 clone is picked by an ifunc resolver that runs before ThreadSanitizer's runtime is
// up, which crashes an instrumented build; such builds keep the baseline code only.
#if defined(__SANITIZE_THREAD__)
#define VESNEL_SIMD_CLONES
#else
#define VESNEL_SIMD_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif

typedef float Vec8 __attribute__((vector_size(32)));
typedef float Vec8Unaligned __attribute__((vector_size(32), aligned(4)));

// Both channels' inner products against one coefficient row: contiguous, branch-free, two
// accumulators of eight lanes per channel, added pairwise at the end (a fixed order).
VESNEL_SIMD_CLONES
void dot2(const float* coef, const float* left, const float* right, float* out_left, float* out_right) {
    Vec8 l0 = {};
    Vec8 l1 = {};
    Vec8 r0 = {};
    Vec8 r1 = {};
    for (std::size_t i = 0; i < SincResampler::taps; i += 16) {
        const Vec8 c0 = *reinterpret_cast<const Vec8Unaligned*>(coef + i);
        const Vec8 c1 = *reinterpret_cast<const Vec8Unaligned*>(coef + i + 8);
        l0 += c0 * *reinterpret_cast<const Vec8Unaligned*>(left + i);
        l1 += c1 * *reinterpret_cast<const Vec8Unaligned*>(left + i + 8);
        r0 += c0 * *reinterpret_cast<const Vec8Unaligned*>(right + i);
        r1 += c1 * *reinterpret_cast<const Vec8Unaligned*>(right + i + 8);
    }
    const Vec8 l = l0 + l1;
    const Vec8 r = r0 + r1;
    *out_left = ((l[0] + l[4]) + (l[1] + l[5])) + ((l[2] + l[6]) + (l[3] + l[7]));
    *out_right = ((r[0] + r[4]) + (r[1] + r[5])) + ((r[2] + r[6]) + (r[3] + r[7]));
}

VESNEL_SIMD_CLONES
void lerp_row(const float* a, const float* b, float x, float* row) {
    for (std::size_t i = 0; i < SincResampler::taps; ++i) row[i] = a[i] + x * (b[i] - a[i]);
}

// Squared four-term Blackman-Harris window at x in 0..1.
double window(double x) {
    const double c = std::cos(2.0 * std::numbers::pi * x);
    const double c2 = 2.0 * c * c - 1.0;    // cos 2t
    const double c3 = (4.0 * c * c - 3.0) * c;  // cos 3t
    const double w = 0.35875 - 0.48829 * c + 0.14128 * c2 - 0.01168 * c3;
    return w * w;
}

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

}  // namespace

Result<SincResampler> SincResampler::create(std::uint32_t source_rate, std::uint32_t output_rate) {
    if (source_rate == 0 || output_rate == 0) {
        return fail("Cannot resample from " + std::to_string(source_rate) + " Hz to " +
                    std::to_string(output_rate) + " Hz");
    }
    const double ratio = static_cast<double>(output_rate) / static_cast<double>(source_rate);
    if (ratio > 256.0 || ratio < 1.0 / 256.0) {
        return fail("Resample ratio " + std::to_string(ratio) + " is out of range");
    }
    SincResampler r;
    r.ratio_ = ratio;
    const std::uint64_t g = std::gcd(source_rate, output_rate);
    r.step_num_ = source_rate / g;
    r.step_den_ = output_rate / g;

    // Cutoff relative to the input's Nyquist frequency: below the output's when downsampling.
    const double fc = cutoff * std::min(1.0, ratio);
    const std::size_t length = taps * oversampling;
    std::vector<double> table(length + 1);
    for (std::size_t j = 0; j <= length / 2; ++j) {  // symmetric about the centre
        const double tau = static_cast<double>(j) / oversampling - static_cast<double>(half_taps);
        table[j] = table[length - j] = fc * sinc(fc * tau) * window(static_cast<double>(j) / length);
    }
    // Row p holds the coefficients of the 128 taps at sub-position p / oversampling, taps in
    // input order, so an output is one contiguous inner product.
    auto at = [&](std::size_t p, std::size_t k) { return table[(taps - 1 - k) * oversampling + p]; };
    r.table_rows_.resize((oversampling + 1) * taps);
    for (std::size_t p = 0; p <= oversampling; ++p) {
        for (std::size_t k = 0; k < taps; ++k) r.table_rows_[p * taps + k] = static_cast<float>(at(p, k));
    }
    if (r.step_den_ <= max_cached_phases) {
        r.phase_rows_.resize(r.step_den_ * taps);
        for (std::uint64_t phase = 0; phase < r.step_den_; ++phase) {
            const std::uint64_t pos = phase * oversampling;
            const std::size_t p = static_cast<std::size_t>(pos / r.step_den_);
            const double x = static_cast<double>(pos % r.step_den_) / static_cast<double>(r.step_den_);
            for (std::size_t k = 0; k < taps; ++k) {
                r.phase_rows_[phase * taps + k] =
                    static_cast<float>(at(p, k) + x * (at(p + 1, k) - at(p, k)));
            }
        }
    }
    r.scratch_row_.resize(taps);
    // Zero history before the first frame: output 0 is centred on input frame 0.
    r.history_left_.assign(half_taps - 1, 0.0f);
    r.history_right_.assign(half_taps - 1, 0.0f);
    r.history_base_ = -static_cast<std::int64_t>(half_taps - 1);
    return r;
}

void SincResampler::coefficients(std::uint64_t phase, float* row) const {
    const std::uint64_t pos = phase * oversampling;
    const std::size_t p = static_cast<std::size_t>(pos / step_den_);
    const float x = static_cast<float>(static_cast<double>(pos % step_den_) / static_cast<double>(step_den_));
    lerp_row(&table_rows_[p * taps], &table_rows_[(p + 1) * taps], x, row);
}

std::size_t SincResampler::process(const float* left, const float* right,
                                   std::vector<float>& out_left, std::vector<float>& out_right) {
    history_left_.insert(history_left_.end(), left, left + chunk_frames);
    history_right_.insert(history_right_.end(), right, right + chunk_frames);
    const std::int64_t end = history_base_ + static_cast<std::int64_t>(history_left_.size());
    const std::size_t before = out_left.size();
    const bool cached = !phase_rows_.empty();
    // An output needs the taps up to its centre + 64.
    while (next_input_ + static_cast<std::int64_t>(half_taps) < end) {
        const std::size_t first = static_cast<std::size_t>(next_input_ - static_cast<std::int64_t>(half_taps - 1) - history_base_);
        const float* row = scratch_row_.data();
        if (cached) {
            row = &phase_rows_[phase_ * taps];
        } else {
            coefficients(phase_, scratch_row_.data());
        }
        float l;
        float r;
        dot2(row, &history_left_[first], &history_right_[first], &l, &r);
        out_left.push_back(l);
        out_right.push_back(r);
        ++next_output_;
        phase_ += step_num_;
        next_input_ += static_cast<std::int64_t>(phase_ / step_den_);
        phase_ %= step_den_;
    }
    // Keep only what later outputs still reach.
    const std::int64_t keep_from = std::min(next_input_ - static_cast<std::int64_t>(half_taps - 1), end);
    if (keep_from > history_base_) {
        const auto drop = static_cast<std::ptrdiff_t>(keep_from - history_base_);
        history_left_.erase(history_left_.begin(), history_left_.begin() + drop);
        history_right_.erase(history_right_.begin(), history_right_.begin() + drop);
        history_base_ = keep_from;
    }
    return out_left.size() - before;
}

}  // namespace vesnel::decoder
