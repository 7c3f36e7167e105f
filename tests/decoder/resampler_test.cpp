#include "decoder/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vesnel::decoder {
namespace {

constexpr std::size_t chunk = SincResampler::chunk_frames;

// Converts `chunks` chunks of a sine of `amplitude` at `frequency`; the right channel carries
// a cosine so both channels are checked.
struct Converted {
    std::vector<float> left;
    std::vector<float> right;
};

Converted convert_sine(std::uint32_t from, std::uint32_t to, double frequency, double amplitude,
                       std::size_t chunks) {
    auto r = SincResampler::create(from, to);
    EXPECT_TRUE(r.ok()) << r.error();
    Converted out;
    std::vector<float> left(chunk);
    std::vector<float> right(chunk);
    for (std::size_t c = 0; c < chunks; ++c) {
        for (std::size_t i = 0; i < chunk; ++i) {
            const double t = static_cast<double>(c * chunk + i) / from;
            left[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * t));
            right[i] = static_cast<float>(amplitude * std::cos(2 * std::numbers::pi * frequency * t));
        }
        r->process(left.data(), right.data(), out.left, out.right);
    }
    return out;
}

// Error against the ideal sine, in dB below the signal, away from the edges. Output frame k
// lies at input time k x from / to: the converter compensates its own delay.
double error_db(const Converted& out, std::uint32_t to, double frequency, double amplitude) {
    const std::size_t edge = 1000;
    double error = 0;
    double signal = 0;
    for (std::size_t k = edge; k + edge < out.left.size(); ++k) {
        const double t = static_cast<double>(k) / to;
        const double l = amplitude * std::sin(2 * std::numbers::pi * frequency * t);
        const double r = amplitude * std::cos(2 * std::numbers::pi * frequency * t);
        error += (out.left[k] - l) * (out.left[k] - l) + (out.right[k] - r) * (out.right[k] - r);
        signal += l * l + r * r;
    }
    return 10 * std::log10(signal / error);
}

TEST(SincResampler, ErrorAgainstTheIdealSineMeetsTheTargets) {
    struct Case {
        std::uint32_t from;
        std::uint32_t to;
        double frequency;
        double min_db;
    };
    for (const Case c : {Case{44100, 48000, 1000, 120}, Case{44100, 48000, 10000, 95},
                         Case{48000, 44100, 1000, 120},
                         // Too many phases for precomputed rows: interpolated per frame.
                         Case{44100, 44101, 1000, 120}}) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + " at " +
                     std::to_string(c.frequency));
        const auto out = convert_sine(c.from, c.to, c.frequency, 1.0, 64);
        const double db = error_db(out, c.to, c.frequency, 1.0);
        RecordProperty("error_db_" + std::to_string(c.from) + "_" + std::to_string(c.to) + "_" +
                           std::to_string(static_cast<int>(c.frequency)),
                       std::to_string(db));
        std::printf("%u -> %u, %.0f Hz: error %.1f dB below the signal\n", c.from, c.to, c.frequency, db);
        EXPECT_GE(db, c.min_db);
    }
}

TEST(SincResampler, ToneAboveTheOutputNyquistIsRemoved) {
    const auto out = convert_sine(96000, 44100, 30000, 1.0, 64);
    double power = 0;
    for (std::size_t k = 1000; k + 1000 < out.left.size(); ++k) {
        power += out.left[k] * out.left[k] + out.right[k] * out.right[k];
    }
    const double db = 10 * std::log10(power / static_cast<double>(out.left.size() - 2000) / 1.0);
    std::printf("96000 -> 44100, 30 kHz: %.1f dB\n", db);
    EXPECT_LE(db, -90.0);
}

TEST(SincResampler, OutputCountFollowsTheRatio) {
    struct Case {
        std::uint32_t from;
        std::uint32_t to;
    };
    for (const Case c : {Case{44100, 48000}, Case{48000, 44100}, Case{8000, 192000}, Case{96000, 44100},
                         Case{44100, 44101}}) {
        auto r = SincResampler::create(c.from, c.to);
        ASSERT_TRUE(r.ok()) << r.error();
        std::vector<float> in(chunk, 0.25f);
        std::vector<float> left;
        std::vector<float> right;
        std::size_t total = 0;
        const std::size_t chunks = 50;
        for (std::size_t i = 0; i < chunks; ++i) {
            const std::size_t n = r->process(in.data(), in.data(), left, right);
            total += n;
            // Every call but the first returns about 1024 x ratio frames.
            if (i > 0) {
                EXPECT_NEAR(static_cast<double>(n), chunk * r->ratio(), 1.0);
            }
        }
        EXPECT_EQ(left.size(), total);
        EXPECT_EQ(right.size(), total);
        // All but the frames that wait for the next chunk (half the filter) have come out.
        const double exact = chunks * chunk * r->ratio();
        EXPECT_LE(static_cast<double>(total), exact);
        EXPECT_GE(static_cast<double>(total), exact - 64 * r->ratio() - 1);
        // A constant stays that constant (the filter's gain at 0 Hz).
        EXPECT_NEAR(left[total / 2], 0.25f, 1e-5);
    }
}

TEST(SincResampler, CreationFailsWithAText) {
    for (auto rates : {std::pair<std::uint32_t, std::uint32_t>{0, 48000}, {44100, 0}, {0, 0}, {1000, 384000}}) {
        auto r = SincResampler::create(rates.first, rates.second);
        ASSERT_FALSE(r.ok());
        EXPECT_FALSE(r.error().empty());
    }
}

}  // namespace
}  // namespace vesnel::decoder
