// Sample-exact gapless decoding: every format with gapless information decodes to exactly the
// source's frames, aligned at frame 0; converted tracks keep their exact length and join.
#include "decoder/decoder_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "decoder/media.h"

namespace vesnel::decoder {
namespace {

using testing::decode_file;
using testing::fixture;
using testing::read_wav;
using testing::stereo_of;

// The lag (in -range..range) at which the decoded left channel best matches the source's.
long best_lag(const std::vector<StereoFrame>& decoded, const std::vector<StereoFrame>& source, long range) {
    long best = 0;
    double best_score = -1e300;
    for (long lag = -range; lag <= range; ++lag) {
        double score = 0;
        for (long i = 2000; i + 2000 < static_cast<long>(source.size()); i += 3) {
            const long j = i + lag;
            if (j < 0 || j >= static_cast<long>(decoded.size())) continue;
            score += decoded[static_cast<std::size_t>(j)].left * source[static_cast<std::size_t>(i)].left;
        }
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return best;
}

double snr_db(const std::vector<StereoFrame>& decoded, const std::vector<StereoFrame>& source) {
    double signal = 0;
    double error = 0;
    for (std::size_t i = 0; i < std::min(decoded.size(), source.size()); ++i) {
        signal += source[i].left * source[i].left + source[i].right * source[i].right;
        const double l = decoded[i].left - source[i].left;
        const double r = decoded[i].right - source[i].right;
        error += l * l + r * r;
    }
    return 10 * std::log10(signal / error);
}

// Every cut of the continuous signal, in every format with gapless information, at both rates.
TEST(Gapless, EveryFormatDecodesToTheSourceLengthAlignedAtFrameZero) {
    struct Case {
        const char* extension;
        bool lossless;
    };
    for (std::uint32_t rate : {44100u, 48000u}) {
        for (int part = 1; part <= 3; ++part) {
            const std::string cut = "cut-" + std::to_string(rate) + "-" + std::to_string(part);
            const auto source = stereo_of(read_wav(fixture(cut + ".wav")));
            ASSERT_GT(source.size(), 40000u);
            for (const Case c : {Case{".wav", true}, Case{".flac", true}, Case{".alac.m4a", true},
                                 Case{".mp3", false}, Case{".m4a", false}, Case{".ogg", false},
                                 Case{".oga", false}}) {
                const std::string file = cut + c.extension;
                SCOPED_TRACE(file);
                const auto d = decode_file(fixture(file), 0.0, rate);
                ASSERT_EQ(d.error, "");
                EXPECT_EQ(d.frames.size(), source.size());
                if (c.lossless) {
                    EXPECT_TRUE(d.frames == source);
                } else {
                    EXPECT_EQ(best_lag(d.frames, source, 1200), 0);
                    const double snr = snr_db(d.frames, source);
                    std::printf("%s: %.1f dB against the source\n", file.c_str(), snr);
                    EXPECT_GE(snr, 12.0);  // a shift by one frame gives about 10 dB here
                }
            }
        }
    }
}

TEST(Gapless, ConvertedTrackHasExactlyTheConvertedLength) {
    const auto d = decode_file(fixture("sine1000-1s-44100-float.wav"), 0.0, 48000);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.frames.size(), 48000u);
}

// Two tracks cut from one sine, converted one after the other: the delay is compensated, so
// the second does not start with the filter's ramp and the first does not lose its end.
TEST(Gapless, ConvertedTracksCutFromOneSineJoinWithoutAJump) {
    const std::size_t cut = 30011;  // where the fixture cuts the sine
    auto a = decode_file(fixture("sine1000-cut-1-44100-float.wav"), 0.0, 48000);
    const auto b = decode_file(fixture("sine1000-cut-2-44100-float.wav"), 0.0, 48000);
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    const std::size_t seam = a.frames.size();
    EXPECT_EQ(seam, static_cast<std::size_t>(std::llround(48000.0 * cut / 44100)));
    a.frames.insert(a.frames.end(), b.frames.begin(), b.frames.end());
    // Each track's frames against the ideal sine at their own times.
    auto ideal = [&](std::size_t k) {
        const double t = k < seam ? static_cast<double>(k) / 48000
                                  : static_cast<double>(cut) / 44100 + static_cast<double>(k - seam) / 48000;
        return 0.5 * std::sin(2 * std::numbers::pi * 1000 * t);
    };
    double worst_near = 0;
    double worst_far = 0;
    double worst_step = 0;
    for (std::size_t k = 1000; k + 1000 < a.frames.size(); ++k) {
        const double e = std::fabs(a.frames[k].left - ideal(k));
        const bool near_seam = k + 300 > seam && k < seam + 300;
        (near_seam ? worst_near : worst_far) = std::max(near_seam ? worst_near : worst_far, e);
        if (near_seam) worst_step = std::max<double>(worst_step, std::fabs(a.frames[k].left - a.frames[k - 1].left));
    }
    const double natural_step = 0.5 * 2 * std::numbers::pi * 1000 / 48000;
    std::printf("seam: worst error %.2e near, %.2e far; worst step %.4f (sine's own %.4f)\n", worst_near,
                worst_far, worst_step, natural_step);
    EXPECT_LT(worst_far, 1e-5);
    EXPECT_LT(worst_step, 1.2 * natural_step);
    EXPECT_LT(worst_near, 0.05);
}

}  // namespace
}  // namespace vesnel::decoder
