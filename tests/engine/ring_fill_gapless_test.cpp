// Three cuts of one continuous signal, played through the engine into the fake device, come
// out as the signal itself: every sample, no frame missing or repeated, no silence at the
// seams; the current track switches at the first frame of each following cut, and the end of
// the queue stops playback after the last frame.

#include <algorithm>
#include <cmath>
#include <iostream>

#include "engine_harness.h"

namespace vesnel::engine::test {
namespace {

const fs::path kFixtures = VESNEL_FIXTURES;

std::vector<std::size_t> read_cuts(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::size_t> cuts;
    std::size_t v;
    while (in >> v) cuts.push_back(v);
    return cuts;
}

// A case's name: its extension without the dot.
std::string extension_name(const ::testing::TestParamInfo<const char*>& param) { return param.param + 1; }

struct Played {
    std::vector<float> samples;   // interleaved, as the device received them
    std::vector<std::size_t> switches;  // output frame after which each later track became current
    std::size_t end = 0;          // output frames when playback stopped
    std::vector<std::uint64_t> segment_frames;  // frames of each segment, in order
};

// Plays the queue from its first entry. Buffers are cut so that a pass runs exactly at every
// frame count in `marks` and one frame after it, where the current track is checked.
Played play_queue(Harness& h, const std::vector<std::size_t>& marks, std::size_t total_hint) {
    Played p;
    const std::vector<std::uint64_t> ids = [&] {
        std::vector<std::uint64_t> v;
        for (const QueueEntry& entry : h.e->queue) v.push_back(entry.id);
        return v;
    }();
    h.command(cmd::PlayAt{0});
    std::size_t pulled = 0;
    std::size_t track = 0;
    std::vector<std::uint64_t> seen_segments;
    auto note_segments = [&] {
        for (const PlaybackSegment& s : h.e->segments) {
            if (!s.is_final) continue;
            if (std::find(seen_segments.begin(), seen_segments.end(), s.id) != seen_segments.end()) continue;
            seen_segments.push_back(s.id);
            p.segment_frames.push_back(s.frames);
        }
    };
    note_segments();
    while (h.e->playing && pulled < total_hint * 2) {
        std::size_t n = 441;
        for (std::size_t m : marks) {
            for (std::size_t stop : {m - 1, m, m + 1}) {
                if (pulled < stop && pulled + n > stop) n = stop - pulled;
            }
        }
        const std::vector<float> got = h.pull(n);
        p.samples.insert(p.samples.end(), got.begin(), got.end());
        pulled += n;
        h.pass();
        note_segments();
        const std::size_t index = *current_index(*h.e);
        if (index != track) {
            EXPECT_EQ(index, track + 1) << "at output frame " << pulled;
            p.switches.push_back(pulled - 1);  // the first frame of the new track was the last pulled
            track = index;
        }
        EXPECT_EQ(h.e->current, ids[track]);
    }
    p.end = pulled;
    EXPECT_TRUE(h.e->ended);
    EXPECT_FALSE(h.e->playing);
    return p;
}

class GaplessAtTheSourceRate : public ::testing::TestWithParam<const char*> {};

TEST_P(GaplessAtTheSourceRate, OutputIsTheConcatenatedSourceBitForBit) {
    const std::string ext = GetParam();
    std::uint32_t rate = 0;
    const std::vector<float> source = read_wav16(kFixtures / "signal-44100.wav", &rate);
    const std::vector<std::size_t> cuts = read_cuts(kFixtures / "cuts-44100.txt");
    ASSERT_EQ(rate, 44100u);
    ASSERT_EQ(cuts.size(), 2u);
    const std::size_t frames = source.size() / 2;
    ASSERT_GT(frames, cuts[1]);

    HarnessOptions o;
    o.device = testing::FakeDevice{"fake", audio::OutputFormat::F32, 2, 44100};
    Harness h(std::move(o));
    h.add({kFixtures / ("cut-44100-1" + ext), kFixtures / ("cut-44100-2" + ext), kFixtures / ("cut-44100-3" + ext)});
    const Played p = play_queue(h, {cuts[0], cuts[1], frames}, frames);

    // The n-th track becomes current on the pass after its first frame was played.
    EXPECT_EQ(p.switches, (std::vector<std::size_t>{cuts[0], cuts[1]}));
    EXPECT_EQ(p.end, frames);  // stopped on the pass after the last frame, not before
    EXPECT_EQ(p.segment_frames, (std::vector<std::uint64_t>{cuts[0], cuts[1] - cuts[0], frames - cuts[1]}));

    ASSERT_GE(p.samples.size(), source.size());
    std::size_t mismatches = 0;
    std::size_t first_mismatch = source.size();
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (p.samples[i] != source[i]) {
            ++mismatches;
            first_mismatch = std::min(first_mismatch, i);
        }
    }
    std::cout << "[gapless " << ext << " 44100->44100] frames compared: " << frames
              << ", mismatching samples: " << mismatches << "\n";
    EXPECT_EQ(mismatches, 0u) << "first at frame " << first_mismatch / 2;
    EXPECT_TRUE(std::all_of(p.samples.begin() + static_cast<std::ptrdiff_t>(source.size()), p.samples.end(),
                            [](float v) { return v == 0.0f; }));
}

INSTANTIATE_TEST_SUITE_P(Formats, GaplessAtTheSourceRate, ::testing::Values(".wav", ".flac"), extension_name);

// 44100 Hz tracks on a 48000 Hz device: each track yields exactly its share of output frames,
// the output is exactly the three tracks' conversions back to back (nothing dropped, repeated
// or inserted at the seams), and on a pure sine the seams step no further than the sine does
// elsewhere, allowing for the half output frame by which each track's rounded length may
// shift the phase.
class GaplessResampled : public ::testing::TestWithParam<const char*> {};

std::vector<StereoFrame> convert_alone(const fs::path& path, std::uint32_t rate) {
    auto opened = decoder::DecoderSession::open(path, 0.0, rate);
    EXPECT_TRUE(opened.ok()) << opened.error();
    std::vector<StereoFrame> out;
    if (!opened.ok()) return out;
    for (;;) {
        Result<std::size_t> n = (*opened)->next_chunk(out);
        EXPECT_TRUE(n.ok()) << n.error();
        if (!n.ok() || *n == 0) break;
    }
    return out;
}

TEST_P(GaplessResampled, ExactFrameCountsAndNoDiscontinuityAtTheSeams) {
    const std::string ext = GetParam();
    const std::vector<std::size_t> cuts = read_cuts(kFixtures / "cuts-44100.txt");
    ASSERT_EQ(cuts.size(), 2u);
    for (const std::string stem : {"cut-44100", "sine-44100"}) {
        const std::size_t frames = read_wav16(kFixtures / (stem == "cut-44100" ? "signal-44100.wav" : "sine-44100.wav")).size() / 2;
        const std::size_t lengths[3] = {cuts[0], cuts[1] - cuts[0], frames - cuts[1]};
        std::vector<std::uint64_t> expected;
        std::vector<StereoFrame> joined;
        for (int k = 0; k < 3; ++k) {
            expected.push_back(static_cast<std::uint64_t>(std::llround(48000.0 * lengths[k] / 44100.0)));
            const std::vector<StereoFrame> alone =
                convert_alone(kFixtures / (stem + "-" + std::to_string(k + 1) + ext), 48000);
            joined.insert(joined.end(), alone.begin(), alone.end());
        }
        const std::size_t seam1 = expected[0];
        const std::size_t seam2 = expected[0] + expected[1];
        const std::size_t total = seam2 + expected[2];

        HarnessOptions o;
        o.device = testing::FakeDevice{"fake", audio::OutputFormat::F32, 2, 48000};
        Harness h(std::move(o));
        h.add({kFixtures / (stem + "-1" + ext), kFixtures / (stem + "-2" + ext), kFixtures / (stem + "-3" + ext)});
        const Played p = play_queue(h, {seam1, seam2, total}, total);

        EXPECT_EQ(p.segment_frames, expected) << stem;
        EXPECT_EQ(p.switches, (std::vector<std::size_t>{seam1, seam2})) << stem;
        EXPECT_EQ(p.end, total) << stem;
        ASSERT_EQ(joined.size(), total) << stem;
        ASSERT_GE(p.samples.size(), total * 2) << stem;

        std::size_t mismatches = 0;
        for (std::size_t f = 0; f < total; ++f) {
            mismatches += p.samples[2 * f] != joined[f].left;
            mismatches += p.samples[2 * f + 1] != joined[f].right;
        }
        std::cout << "[gapless " << stem << ext << " 44100->48000] frames compared: " << total
                  << ", mismatching samples: " << mismatches << "\n";
        EXPECT_EQ(mismatches, 0u) << stem;
        if (stem != "sine-44100") continue;

        // The sine against its ideal at each track's own times (each track's rounded length
        // shifts the phase by up to half an output frame, which is no discontinuity).
        const std::size_t starts[3] = {0, seam1, seam2};
        const double source_starts[3] = {0.0, cuts[0] / 44100.0, cuts[1] / 44100.0};
        double near = 0.0;
        double far = 0.0;
        for (std::size_t f = 256; f + 256 < total; ++f) {
            const int k = f < seam1 ? 0 : f < seam2 ? 1 : 2;
            const double t = source_starts[k] + static_cast<double>(f - starts[k]) / 48000.0;
            const double error = std::abs(p.samples[2 * f] - 0.5 * std::sin(2 * M_PI * 440.0 * t));
            const bool at_seam = (f + 300 > seam1 && f < seam1 + 300) || (f + 300 > seam2 && f < seam2 + 300);
            (at_seam ? near : far) = std::max(at_seam ? near : far, error);
        }
        std::cout << "[gapless " << stem << ext << " 44100->48000] largest error against the ideal sine: "
                  << near << " near the seams, " << far << " elsewhere\n";
        EXPECT_LT(far, 1e-3) << stem;  // 16-bit source: quantisation plus the converter
        // The converter's edge error at a track's start and end, as the decoder bounds it; a
        // missing, repeated or silent frame at a seam is far above it (a frame is a step of 0.029).
        EXPECT_LT(near, 0.05) << stem;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, GaplessResampled, ::testing::Values(".wav", ".flac"), extension_name);

}  // namespace
}  // namespace vesnel::engine::test
