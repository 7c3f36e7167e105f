// Sample-exact gapless decoding: every format with gapless information decodes to exactly the
// source's frames, aligned at frame 0; converted tracks keep their exact length and join.
#include "decoder/decoder_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "decoder/media.h"
#include "decoder/resampler.h"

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

// iTunes gapless data in an M4A without an edit list: the priming and the padding it names
// are cut, so the track decodes to exactly its source, aligned at frame 0.
TEST(Gapless, ITunesGaplessDataCutsPrimingAndPadding) {
    const auto source = stereo_of(read_wav(fixture("cut-44100-2.wav")));
    const auto d = decode_file(fixture("itunes-gapless.m4a"));
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.frames.size(), source.size());
    EXPECT_EQ(best_lag(d.frames, source, 1200), 0);
    EXPECT_GE(snr_db(d.frames, source), 12.0);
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

// Plays `files` one after another as the engine does: each session's follower is opened when
// its converter first asks for it, and continues from it at the seam.
struct Joined {
    std::vector<StereoFrame> frames;
    std::vector<std::size_t> counts;  // per track
};

Joined play_joined(const std::vector<std::string>& files, std::uint32_t rate) {
    Joined j;
    auto open = [&](std::size_t k) {
        auto s = DecoderSession::open(fixture(files[k]), 0.0, rate);
        EXPECT_TRUE(s.ok()) << files[k] << ": " << s.error();
        return s.ok() ? std::move(s).value() : nullptr;
    };
    std::unique_ptr<DecoderSession> current = open(0);
    std::unique_ptr<DecoderSession> next;
    std::size_t k = 0;
    std::size_t count = 0;
    const DecoderSession::FollowerSource follower = [&]() -> DecoderSession* {
        if (!next && k + 1 < files.size()) next = open(k + 1);
        return next.get();
    };
    while (current) {
        auto n = current->next_chunk(j.frames, follower);
        EXPECT_TRUE(n.ok()) << files[k] << ": " << n.error();
        if (n.ok() && *n > 0) {
            count += *n;
            continue;
        }
        j.counts.push_back(count);
        count = 0;
        if (++k == files.size()) break;
        if (!next) next = open(k);
        next->continue_from(*current);
        current = std::move(next);
    }
    return j;
}

// One conversion of `frames` by the converter alone: chunks of 1024, zeros after the end,
// cut to the converted length.
std::vector<StereoFrame> convert(const std::vector<StereoFrame>& frames, std::uint32_t from, std::uint32_t to) {
    auto r = SincResampler::create(from, to);
    EXPECT_TRUE(r.ok());
    const auto total = static_cast<std::size_t>(std::llround(double(to) * double(frames.size()) / from));
    std::vector<float> left(SincResampler::chunk_frames);
    std::vector<float> right(SincResampler::chunk_frames);
    std::vector<float> out_left;
    std::vector<float> out_right;
    for (std::size_t at = 0; out_left.size() < total; at += SincResampler::chunk_frames) {
        for (std::size_t i = 0; i < SincResampler::chunk_frames; ++i) {
            const bool inside = at + i < frames.size();
            left[i] = inside ? frames[at + i].left : 0.0f;
            right[i] = inside ? frames[at + i].right : 0.0f;
        }
        r->process(left.data(), right.data(), out_left, out_right);
    }
    std::vector<StereoFrame> out;
    for (std::size_t i = 0; i < total; ++i) out.push_back({out_left[i], out_right[i]});
    return out;
}

std::vector<StereoFrame> source_of(const std::string& wav) { return stereo_of(read_wav(fixture(wav))); }

// Converted tracks at the same rates convert as one stream: the output is the converter's own
// conversion of the joined sources, each track ending at round(48000 x frames so far / 44100).
// A follower at another rate, one shorter than a chunk, or an empty one cannot carry the
// stream on past its end: zeros push the tail out there and the next track starts afresh.
TEST(Gapless, FollowingTracksConvertAsOneStreamWhereTheRatesAllow) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::vector<std::string>> streams;  // the sources of each converted stream
    };
    const std::vector<Case> cases = {
        {"three cuts",
         {"cut-44100-1.wav", "cut-44100-2.flac", "cut-44100-3.wav"},
         {{"cut-44100-1.wav", "cut-44100-2.wav", "cut-44100-3.wav"}}},
        {"another rate between",
         {"cut-44100-1.wav", "cut-48000-2.wav", "cut-44100-3.wav"},
         {{"cut-44100-1.wav"}, {"cut-48000-2.wav"}, {"cut-44100-3.wav"}}},
        {"a follower shorter than a chunk",
         {"cut-44100-1.wav", "tiny-44100.wav", "cut-44100-3.wav"},
         {{"cut-44100-1.wav", "tiny-44100.wav"}, {"cut-44100-3.wav"}}},
        {"an empty follower",
         {"cut-44100-1.wav", "empty.wav", "cut-44100-3.wav"},
         {{"cut-44100-1.wav"}, {"cut-44100-3.wav"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StereoFrame> expected;
        for (const auto& stream : c.streams) {
            std::vector<StereoFrame> joined;
            for (const std::string& wav : stream) {
                const auto frames = source_of(wav);
                joined.insert(joined.end(), frames.begin(), frames.end());
            }
            const std::uint32_t rate = read_wav(fixture(stream.front())).rate;
            const auto converted = rate == 48000 ? joined : convert(joined, rate, 48000);
            expected.insert(expected.end(), converted.begin(), converted.end());
        }
        // Each track's end in its stream, rounded.
        std::vector<std::size_t> counts;
        for (const auto& stream : c.streams) {
            const std::uint32_t rate = read_wav(fixture(stream.front())).rate;
            std::size_t in = 0;
            std::size_t out = 0;
            for (const std::string& wav : stream) {
                in += source_of(wav).size();
                const auto end = static_cast<std::size_t>(std::llround(48000.0 * double(in) / rate));
                counts.push_back(end - out);
                out = end;
            }
        }
        const Joined j = play_joined(c.files, 48000);
        if (std::string(c.name) == "an empty follower") counts.insert(counts.begin() + 1, 0);
        EXPECT_EQ(j.counts, counts);
        ASSERT_EQ(j.frames.size(), expected.size());
        EXPECT_TRUE(j.frames == expected);
    }
}

}  // namespace
}  // namespace vesnel::decoder
