#include "decoder/decoder_session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>

#include "decoder/media.h"
#include "support/temp_dir.h"

namespace vesnel::decoder {
namespace {

using testing::decode_all;
using testing::decode_file;
using testing::fixture;
using testing::read_wav;
using testing::stereo_of;

constexpr std::size_t cut1_frames = 41017;  // cut-44100-1

// Every sample width WAV stores, and the float WAV of the shared signal, against 16-bit sources.
TEST(DecoderSession, WavOfEverySampleWidthDecodesToTheSource) {
    struct Case {
        std::filesystem::path file;
        std::filesystem::path source;
        float tolerance;
    };
    const auto s16 = fixture("format-s16.wav");
    for (const Case& c : {Case{fixture("signal-44100-float.wav"), fixture("signal-44100.wav"), 0.0f},
                          Case{fixture("format-s24le.wav"), s16, 0.0f}, Case{fixture("format-s32le.wav"), s16, 0.0f},
                          Case{fixture("format-f32le.wav"), s16, 0.0f}, Case{fixture("format-f64le.wav"), s16, 0.0f},
                          Case{fixture("format-u8.wav"), s16, 1.0f / 128.0f}}) {
        SCOPED_TRACE(c.file.filename().string());
        const auto source = stereo_of(read_wav(c.source));
        ASSERT_GT(source.size(), 0u);
        const auto d = decode_file(c.file);
        ASSERT_EQ(d.error, "");
        ASSERT_EQ(d.frames.size(), source.size());
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < source.size(); ++i) {
            if (std::fabs(d.frames[i].left - source[i].left) > c.tolerance ||
                std::fabs(d.frames[i].right - source[i].right) > c.tolerance) {
                ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0u);
        for (std::size_t n : d.chunks) EXPECT_LE(n, 1024u);
    }
}

TEST(DecoderSession, OpenErrorsCarryTheCause) {
    struct Case {
        const char* file;
        std::uint32_t output_rate;
        const char* error;  // nullptr: any text from the library
    };
    for (const Case c : {Case{"missing.flac", 44100, "No such file or directory"},
                         Case{"text.mp3", 44100, nullptr}, Case{"empty.mp3", 44100, nullptr},
                         Case{"video-only.mp4", 44100, "No supported audio track"},
                         Case{"cut-44100-1.flac", 0, "Invalid sample rate"}}) {
        SCOPED_TRACE(c.file);
        auto session = DecoderSession::open(fixture(c.file), 0.0, c.output_rate);
        ASSERT_FALSE(session.ok());
        if (c.error != nullptr) {
            EXPECT_EQ(session.error(), c.error);
        } else {
            EXPECT_FALSE(session.error().empty());
        }
    }
    auto folder = DecoderSession::open(fixture(""), 0.0, 44100);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "Is a directory");
}

// Opening never waits for a writer nor reads a device without end: anything but a regular
// file is refused before FFmpeg sees it.
TEST(DecoderSession, OnlyRegularFilesOpen) {
    vesnel::testing::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.flac").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.flac");
    std::filesystem::create_symlink(fixture("cut-44100-1.flac"), dir / "link.flac");
    for (const char* name : {"fifo.flac", "zero.flac"}) {
        SCOPED_TRACE(name);
        auto session = DecoderSession::open(dir / name, 0.0, 44100);
        ASSERT_FALSE(session.ok());
        EXPECT_EQ(session.error(), "Invalid argument");
    }
    EXPECT_TRUE(DecoderSession::open(dir / "link.flac", 0.0, 44100).ok());
}

// An open whose caller gives it up ends with our text, not FFmpeg's; one that goes on counts
// every byte it reads, into the counter given for a path and into the file's own for a file
// already open: what tells a slow disk from one that does not answer.
TEST(DecoderSession, AnOpenCountsWhatItReadsAndEndsWhenGivenUp) {
    const auto path = fixture("cut-44100-1.flac");
    const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(path));
    auto given_up = DecoderSession::open(path, 0.0, 44100, {nullptr, [] { return true; }});
    ASSERT_FALSE(given_up.ok());
    EXPECT_EQ(given_up.error(), DecoderSession::kOpenGivenUp);

    auto counted = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto by_path = DecoderSession::open(path, 0.0, 44100, {counted, [] { return false; }});
    ASSERT_TRUE(by_path.ok()) << by_path.error();
    EXPECT_GT(counted->load(), 0u);
    EXPECT_EQ(decode_all(**by_path).frames, decode_file(path).frames);
    EXPECT_EQ(counted->load(), (*by_path)->file()->bytes_read()->load());
    EXPECT_GE(counted->load(), size);  // decoding read the rest

    auto file = SourceFile::open(path);
    ASSERT_TRUE(file.ok()) << file.error();
    auto by_file = DecoderSession::open(*file, 0.0, 44100);
    ASSERT_TRUE(by_file.ok()) << by_file.error();
    EXPECT_GT((*file)->bytes_read()->load(), 0u);
}

// Tags of 200,000 entries, which FFmpeg would collect one by one in quadratic time (minutes):
// the demuxer is shown none of them, and each track decodes as its copy with few tags does.
// Leading ID3v2 tags are skipped, long comment lists shown empty, a WAV's tag chunks as JUNK.
TEST(DecoderSession, HugeTagsAreNotShownToTheDemuxer) {
    struct Case {
        const char* storm;
        const char* plain;  // the same audio with a few tags
    };
    for (const Case c : {Case{"txxx-200000.mp3", "untagged.mp3"}, Case{"txxx-200000.wav", "tagged.wav"},
                         Case{"comments-200000.flac", "tagged.flac"}, Case{"comments-200000.ogg", "tagged.ogg"}}) {
        SCOPED_TRACE(c.storm);
        auto storm = SourceFile::open(fixture(c.storm));
        ASSERT_TRUE(storm.ok());
        auto source = MediaSource::open(*storm);
        ASSERT_TRUE(source.ok());
        EXPECT_TRUE((*source)->skipped() > 0 || (*source)->patched() > 0);
        const auto d = decode_file(fixture(c.storm));
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.frames.size(), 44100u);
        EXPECT_TRUE(d.frames == decode_file(fixture(c.plain)).frames);
    }
    // Short comment lists are shown as they are.
    for (const char* plain : {"tagged.flac", "tagged.ogg", "cut-44100-1.ogg"}) {
        auto file = SourceFile::open(fixture(plain));
        ASSERT_TRUE(file.ok());
        auto source = MediaSource::open(*file);
        ASSERT_TRUE(source.ok());
        EXPECT_EQ((*source)->patched(), 0u) << plain;
    }
}

// A seek opens the file again from the open file, also after its path has gone.
TEST(DecoderSession, ReopensAnOpenFileWhosePathIsGone) {
    vesnel::testing::TempDir dir;
    const auto path = dir / "track.flac";
    std::filesystem::copy_file(fixture("cut-44100-2.flac"), path);
    auto first = DecoderSession::open(path, 0.0, 44100);
    ASSERT_TRUE(first.ok());
    std::filesystem::remove(path);
    auto again = DecoderSession::open((*first)->file(), 0.5, 44100);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(decode_all(**again).frames, decode_file(fixture("cut-44100-2.flac"), 0.5).frames);
}

TEST(DecoderSession, TruncatedFileDecodesWhatIsThereAndEnds) {
    const auto source = stereo_of(read_wav(fixture("signal-44100.wav")));
    const auto d = decode_file(fixture("truncated.flac"));
    EXPECT_EQ(d.error, "");
    ASSERT_GT(d.frames.size(), source.size() / 3);
    ASSERT_LT(d.frames.size(), source.size());
    for (std::size_t i = 0; i < d.frames.size(); ++i) ASSERT_EQ(d.frames[i], source[i]) << i;
}

// A chained Ogg: Vorbis links of 2.0 s at 44100 Hz, 1.0 s at 48000 Hz and 0.5 s at 44100 Hz.
// Each link plays whole at its own rate, converted where it differs from the output's; the
// file's end granule (the last link's) is no length. FFmpeg's timestamps restart with every
// link and its trimming of a later link is off by up to a block, so lengths are near, not exact.
TEST(DecoderSession, EveryLinkOfAChainedOggPlaysAtItsOwnRate) {
    const auto file = fixture("chained-rates.ogg");
    for (std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        auto session = DecoderSession::open(file, 0.0, rate);
        ASSERT_TRUE(session.ok()) << session.error();
        EXPECT_EQ((*session)->duration(), 0.0);
        const auto d = decode_all(**session);
        ASSERT_EQ(d.error, "");
        EXPECT_NEAR(static_cast<double>(d.frames.size()), 3.5 * rate, 256.0);
    }
    // From 2.5 s, halfway into the second link: its last half, then the third link, whose
    // frames are those of the whole decode (at 44100 Hz only the second link is converted).
    const auto whole = decode_file(file, 0.0, 44100);
    const auto from = decode_file(file, 2.5, 44100);
    ASSERT_EQ(from.error, "");
    EXPECT_NEAR(static_cast<double>(from.frames.size()), 44100.0, 256.0);
    ASSERT_GT(from.frames.size(), 22050u);
    EXPECT_TRUE(std::equal(from.frames.end() - 22050, from.frames.end(), whole.frames.end() - 22050));
}

// The frames before the change are delivered; then the track ends with the error.
TEST(DecoderSession, SampleRateChangeInsideATrackEndsItWithAnError) {
    const auto d = decode_file(fixture("rate-change.aac"));
    EXPECT_EQ(d.error, "Sample rate changes inside a track are unsupported");
    EXPECT_GT(d.frames.size(), 44100u / 4);
    EXPECT_LT(d.frames.size(), 44100u);
}

TEST(DecoderSession, StartsThatAreNotUsablePlayFromTheBeginning) {
    const auto whole = decode_file(fixture("cut-44100-1.flac"));
    for (double start : {std::nan(""), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), -2.5}) {
        SCOPED_TRACE(start);
        auto session = DecoderSession::open(fixture("cut-44100-1.flac"), start, 44100);
        ASSERT_TRUE(session.ok()) << session.error();
        EXPECT_EQ((*session)->start(), 0.0);
        EXPECT_EQ(testing::decode_all(**session).frames, whole.frames);
    }
}

// Clamped to a known length; without one the start stays, and the reader's end ends it at once.
TEST(DecoderSession, StartBeyondTheEndEndsAtOnce) {
    struct Case {
        const char* file;
        bool known_length;
    };
    for (const Case c : {Case{"cut-44100-1.flac", true}, Case{"cut-44100-1.wav", true}, Case{"cut-44100-1.mp3", true},
                         Case{"cut-44100-1.ogg", true}, Case{"cut-44100-1.m4a", true},
                         Case{"cut-44100-1.alac.m4a", true}, Case{"cut-44100-1.aac", false},
                         Case{"vbr-no-xing.mp3", false}}) {
        for (std::uint32_t rate : {44100u, 48000u}) {
            SCOPED_TRACE(std::string(c.file) + " " + std::to_string(rate));
            auto session = DecoderSession::open(fixture(c.file), 1000.0, rate);
            ASSERT_TRUE(session.ok()) << session.error();
            EXPECT_EQ((*session)->start(), c.known_length ? (*session)->duration() : 1000.0);
            std::vector<StereoFrame> out;
            auto n = (*session)->next_chunk(out);
            ASSERT_TRUE(n.ok()) << n.error();
            EXPECT_EQ(n.value(), 0u);
        }
    }
}

// After opening at t the first frame is source frame round(t x rate), for every lossless format.
TEST(DecoderSession, SeekLandsOnTheExactSourceFrame) {
    for (std::uint32_t rate : {44100u, 48000u}) {
        const std::string cut = "cut-" + std::to_string(rate) + "-2";
        const auto source = stereo_of(read_wav(fixture(cut + ".wav")));
        for (const std::string& file : {cut + ".wav", cut + ".flac", cut + ".alac.m4a"}) {
            for (double t : {0.1, 0.5004, 0.75, 1.0, 1.1}) {
            SCOPED_TRACE(file + " at " + std::to_string(t));
            const auto first = static_cast<std::size_t>(std::llround(t * rate));
            const auto d = decode_file(fixture(file), t, rate);
            ASSERT_EQ(d.error, "");
            ASSERT_EQ(d.frames.size(), source.size() - first);
            EXPECT_TRUE(std::equal(d.frames.begin(), d.frames.end(), source.begin() + static_cast<std::ptrdiff_t>(first)));
            }
        }
    }
}

// At 30.0 s the first FLAC packet starts before the target: its head is skipped, not all of it.
TEST(DecoderSession, OpeningAtThirtySecondsSkipsTheHeadOfTheFirstPacket) {
    const auto source = read_wav(fixture("signal-40s-44100.wav"));
    auto session = DecoderSession::open(fixture("signal-40s-44100.flac"), 30.0, 44100);
    ASSERT_TRUE(session.ok()) << session.error();
    EXPECT_EQ((*session)->start(), 30.0);
    std::vector<StereoFrame> out;
    auto n = (*session)->next_chunk(out);
    ASSERT_TRUE(n.ok()) << n.error();
    ASSERT_GT(n.value(), 0u);
    const std::size_t first = 30 * 44100;
    EXPECT_NE(first % 4608, 0u) << "the target must fall inside a packet";
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], (StereoFrame{source.at(first + i, 0), source.at(first + i, 1)})) << i;
    }
}

TEST(DecoderSession, DownmixWeighsChannelsByRole) {
    struct Case {
        const char* wav;
        const char* other;
        // Per source channel: left and right weights; divided by the weight sums (at least 1).
        std::vector<StereoFrame> weights;
    };
    const float w = 0.707f;
    const std::vector<Case> cases = {
        {"mono-44100.wav", "mono-44100.flac", {{1, 1}}},
        {"cut-44100-1.wav", "cut-44100-1.flac", {{1, 0}, {0, 1}}},
        {"surround51-44100.wav", "surround51-44100.flac", {{1, 0}, {0, 1}, {w, w}, {0, 0}, {w, 0}, {0, w}}},
        {"quad-44100.wav", "quad-44100.flac", {{1, 0}, {0, 1}, {w, 0}, {0, w}}},
    };
    for (const Case& c : cases) {
        const auto source = read_wav(fixture(c.wav));
        ASSERT_EQ(source.channels, c.weights.size()) << c.wav;
        float left_sum = 0;
        float right_sum = 0;
        for (const auto& cw : c.weights) {
            left_sum += cw.left;
            right_sum += cw.right;
        }
        if (c.weights.size() < 3) left_sum = right_sum = 1;  // one channel plays on both sides; two pass
        for (const char* file : {c.wav, c.other}) {
            SCOPED_TRACE(file);
            const auto d = decode_file(fixture(file));
            ASSERT_EQ(d.error, "");
            ASSERT_EQ(d.frames.size(), source.frames());
            double worst = 0;
            for (std::size_t i = 0; i < source.frames(); ++i) {
                double l = 0;
                double r = 0;
                for (std::size_t ch = 0; ch < c.weights.size(); ++ch) {
                    l += source.at(i, ch) * c.weights[ch].left;
                    r += source.at(i, ch) * c.weights[ch].right;
                }
                worst = std::max({worst, std::fabs(d.frames[i].left - l / std::max(left_sum, 1.0f)),
                                  std::fabs(d.frames[i].right - r / std::max(right_sum, 1.0f))});
            }
            EXPECT_LT(worst, 1e-6);
        }
    }
}

// A duration only where the container counts the frames (a wrong count is still the track's
// word), without the encoder's delay and padding where the file says how long they are (the
// LAME tag, MP4's edit list or iTunes data, Ogg's end granule); a length that FFmpeg
// estimates from the bitrate is unknown: 0.
TEST(DecoderSession, DurationOnlyWhereTheContainerCountsTheFrames) {
    struct Case {
        const char* file;
        double seconds;
    };
    for (const Case c : {Case{"cut-44100-1.wav", cut1_frames / 44100.0}, Case{"cut-44100-1.flac", cut1_frames / 44100.0},
                         Case{"cut-44100-1.mp3", cut1_frames / 44100.0}, Case{"tagged.mp3", 1.0},
                         Case{"cut-44100-1.alac.m4a", cut1_frames / 44100.0},
                         Case{"cut-44100-1.ogg", cut1_frames / 44100.0}, Case{"cut-44100-1.m4a", cut1_frames / 44100.0},
                         Case{"itunes-gapless.m4a", 48894 / 44100.0}, Case{"header-half.flac", 1.5},
                         Case{"header-zero.flac", 0.0}, Case{"unsized-44100.wav", 0.0},
                         Case{"vbr-no-xing.mp3", 0.0}, Case{"cut-44100-1.aac", 0.0}}) {
        SCOPED_TRACE(c.file);
        auto session = DecoderSession::open(fixture(c.file), 0.0, 48000);
        ASSERT_TRUE(session.ok()) << session.error();
        EXPECT_NEAR((*session)->duration(), c.seconds, 1e-9);
        EXPECT_EQ((*session)->source_rate(), 44100u);
        EXPECT_EQ((*session)->output_rate(), 48000u);
        EXPECT_TRUE((*session)->resampling());
    }
    auto long_track = DecoderSession::open(fixture("tone-30s-44100.flac"), 0.0, 44100);
    ASSERT_TRUE(long_track.ok());
    EXPECT_DOUBLE_EQ((*long_track)->duration(), 30.0);
    EXPECT_FALSE((*long_track)->resampling());
}

// A header that counts half the frames, or none (0: unknown), and a WAV whose sizes a
// streaming writer left at 0xFFFFFFFF: every frame plays; only encoder padding is cut.
TEST(DecoderSession, AudioPastAWrongOrUnknownLengthPlays) {
    const auto source = stereo_of(read_wav(fixture("signal-44100.wav")));
    for (const char* file : {"header-half.flac", "header-zero.flac", "unsized-44100.wav"}) {
        SCOPED_TRACE(file);
        const auto d = decode_file(fixture(file));
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.frames.size(), source.size());
        EXPECT_TRUE(d.frames == source);
    }
}

TEST(DecoderSession, ResampledTrackHasTheExactConvertedLength) {
    for (const char* file : {"cut-44100-1.flac", "cut-44100-1.mp3", "cut-44100-1.ogg", "cut-44100-1.m4a"}) {
        SCOPED_TRACE(file);
        const auto d = decode_file(fixture(file), 0.0, 48000);
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.frames.size(), static_cast<std::size_t>(std::llround(48000.0 * cut1_frames / 44100.0)));
    }
}

// A packet whose bytes are damaged is skipped; decoding goes on past it without an error.
TEST(DecoderSession, DamagedPacketInTheMiddleIsSkipped) {
    for (const char* file : {"cut-44100-2.flac", "cut-44100-2.mp3"}) {
        SCOPED_TRACE(file);
        std::ifstream in(fixture(file), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 400; ++i) bytes[i] = static_cast<char>(i * 37);
        const auto copy = std::filesystem::path(::testing::TempDir()) /
                          ("damaged-" + std::filesystem::path(file).filename().string());
        std::ofstream(copy, std::ios::binary) << bytes;
        const auto d = decode_file(copy);
        EXPECT_EQ(d.error, "");
        EXPECT_GT(d.frames.size(), 48894u * 8 / 10);
        // Decoding went on past the damage: the signal (about -8 dBFS) is there up to the end.
        double energy = 0;
        const std::size_t from = d.frames.size() * 6 / 10;
        const std::size_t to = d.frames.size() * 9 / 10;
        for (std::size_t i = from; i < to; ++i) energy += d.frames[i].left * d.frames[i].left;
        EXPECT_GT(std::sqrt(energy / static_cast<double>(to - from)), 0.2);
        if (std::string(file) == "cut-44100-2.flac") {
            // Lossless and block-independent: everything after the damaged block is intact.
            const auto whole = decode_file(fixture(file));
            EXPECT_TRUE(std::equal(d.frames.end() - 4096, d.frames.end(), whole.frames.end() - 4096));
        }
        std::filesystem::remove(copy);
    }
}

}  // namespace
}  // namespace vesnel::decoder
