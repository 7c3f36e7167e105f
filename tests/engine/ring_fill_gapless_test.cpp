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
        for (const SharedEntry& entry : h.e->queue) v.push_back(entry->id);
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

std::uint64_t converted_count(std::size_t frames, double from, double to) {
    return static_cast<std::uint64_t>(std::llround(to * static_cast<double>(frames) / from));
}

// The device's samples against `expected`, frame by frame; the number of samples that differ.
std::size_t mismatches(const std::vector<float>& played, const std::vector<StereoFrame>& expected) {
    std::size_t n = 0;
    for (std::size_t f = 0; f < expected.size(); ++f) {
        n += played[2 * f] != expected[f].left;
        n += played[2 * f + 1] != expected[f].right;
    }
    return n;
}

// 44100 Hz tracks on a 48000 Hz device convert as one stream: each track gets its share of it,
// ending at round(48000 x frames so far / 44100), which is its own round(48000 x frames /
// 44100) within one frame, and the current track switches at the first frame of each share.
// From lossless tracks the output is exactly the one conversion of the uncut signal (nothing
// dropped, repeated, inserted or filtered apart at the seams).
class GaplessResampled : public ::testing::TestWithParam<const char*> {};

TEST_P(GaplessResampled, TracksConvertAsOneStream) {
    const std::string ext = GetParam();
    const std::vector<std::size_t> cuts = read_cuts(kFixtures / "cuts-44100.txt");
    ASSERT_EQ(cuts.size(), 2u);
    for (const std::string stem : {"cut-44100", "sine-44100"}) {
        const fs::path uncut = kFixtures / (stem == "cut-44100" ? "signal-44100.wav" : "sine-44100.wav");
        const std::size_t frames = read_wav16(uncut).size() / 2;
        const std::vector<StereoFrame> joined = convert_alone(uncut, 48000);
        const std::uint64_t seam1 = converted_count(cuts[0], 44100, 48000);
        const std::uint64_t seam2 = converted_count(cuts[1], 44100, 48000);
        const std::uint64_t total = converted_count(frames, 44100, 48000);
        ASSERT_EQ(joined.size(), total) << stem;

        HarnessOptions o;
        o.device = testing::FakeDevice{"fake", audio::OutputFormat::F32, 2, 48000};
        Harness h(std::move(o));
        h.add({kFixtures / (stem + "-1" + ext), kFixtures / (stem + "-2" + ext), kFixtures / (stem + "-3" + ext)});
        const Played p = play_queue(h, {seam1, seam2, total}, total);

        EXPECT_EQ(p.segment_frames, (std::vector<std::uint64_t>{seam1, seam2 - seam1, total - seam2})) << stem;
        const std::size_t lengths[3] = {cuts[0], cuts[1] - cuts[0], frames - cuts[1]};
        for (std::size_t k = 0; k < std::min<std::size_t>(3, p.segment_frames.size()); ++k) {
            const auto own = static_cast<std::int64_t>(converted_count(lengths[k], 44100, 48000));
            EXPECT_LE(std::abs(static_cast<std::int64_t>(p.segment_frames[k]) - own), 1) << stem << " track " << k;
        }
        EXPECT_EQ(p.switches, (std::vector<std::size_t>{seam1, seam2})) << stem;
        EXPECT_EQ(p.end, total) << stem;
        std::cout << "[gapless " << stem << ext << " 44100->48000] frames per track:";
        for (const std::uint64_t n : p.segment_frames) std::cout << " " << n;
        std::cout << " (each alone:";
        for (const std::size_t n : lengths) std::cout << " " << converted_count(n, 44100, 48000);
        std::cout << ")\n";
        if (ext != ".wav" && ext != ".flac") continue;
        ASSERT_GE(p.samples.size(), total * 2) << stem;
        const std::size_t wrong = mismatches(p.samples, joined);
        std::cout << "[gapless " << stem << ext << " 44100->48000] frames compared with the uncut conversion: "
                  << total << ", mismatching samples: " << wrong << "\n";
        EXPECT_EQ(wrong, 0u) << stem;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, GaplessResampled, ::testing::Values(".wav", ".flac", ".mp3", ".m4a", ".ogg"),
                         extension_name);

// A 48000 Hz track between two 44100 Hz ones on a 48000 Hz device: no converter can run on
// across either seam, so each converted track's tail is pushed out with zeros and every track
// keeps its exact count; the output is the three tracks' own conversions back to back.
TEST(GaplessMixedRates, SeamsBetweenRatesFlushTheConverterAndKeepExactCounts) {
    const std::vector<fs::path> files = {kFixtures / "cut-44100-1.wav", kFixtures / "cut-48000-2.wav",
                                         kFixtures / "cut-44100-3.wav"};
    std::vector<StereoFrame> expected;
    std::vector<std::uint64_t> counts;
    for (const fs::path& f : files) {
        const std::vector<StereoFrame> alone = convert_alone(f, 48000);
        counts.push_back(alone.size());
        expected.insert(expected.end(), alone.begin(), alone.end());
    }
    EXPECT_EQ(counts[0], converted_count(read_wav16(files[0]).size() / 2, 44100, 48000));
    EXPECT_EQ(counts[1], read_wav16(files[1]).size() / 2);
    EXPECT_EQ(counts[2], converted_count(read_wav16(files[2]).size() / 2, 44100, 48000));

    HarnessOptions o;
    o.device = testing::FakeDevice{"fake", audio::OutputFormat::F32, 2, 48000};
    Harness h(std::move(o));
    h.add(files);
    const std::size_t seam1 = counts[0];
    const std::size_t seam2 = counts[0] + counts[1];
    const Played p = play_queue(h, {seam1, seam2, expected.size()}, expected.size());
    EXPECT_EQ(p.segment_frames, counts);
    EXPECT_EQ(p.switches, (std::vector<std::size_t>{seam1, seam2}));
    EXPECT_EQ(p.end, expected.size());
    ASSERT_GE(p.samples.size(), expected.size() * 2);
    EXPECT_EQ(mismatches(p.samples, expected), 0u);
}

}  // namespace
}  // namespace vesnel::engine::test
