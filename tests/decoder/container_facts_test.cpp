// The container readers the track information reader shares with the decoder, on inputs the
// fixtures (written by FFmpeg and TagLib) do not hold: other spellings of the iTunes gapless
// record, and MP4 boxes in their 64-bit and open-ended forms.
#include "decoder/container_facts.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vesnel::decoder {
namespace {

TEST(ItunesSmpb, ReadsTheLengthFieldAsTheDemuxerDoes) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {" 00000000 00000400 000003C2 000000000000BEFE 00000000 00000000", 0xBEFE},
        {"0 400 3c2 befe", 0xBEFE},                  // no padding to width, lower case
        {"\t0x0 0x400 0x3C2 0xBEFE", 0xBEFE},        // prefixed, a tab first
        {" 00000000 00000400 000003C2", std::nullopt},  // no length
        {" 00000000 00000400 000003C2 0000000000000000", std::nullopt},
        {" 00000000 00000400 000003C2 1FFFFFFFFFFFFFFF", std::nullopt},  // past any real track
        {"iTunes gapless", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(itunes_smpb_length(c.value), c.length) << c.value;
}

std::string be(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

enum class Size { Bits32, Bits64, ToEnd };

std::string box(const char* type, const std::string& body, Size size = Size::Bits32) {
    switch (size) {
        case Size::Bits32: return be(8 + body.size(), 4) + type + body;
        case Size::Bits64: return be(1, 4) + type + be(16 + body.size(), 8) + body;
        case Size::ToEnd: return be(0, 4) + type + body;
    }
    return {};
}

// A "full box" header (version, flags) and the times of an mvhd or mdhd box.
std::string times(int version, std::uint32_t scale, std::uint64_t duration) {
    if (version == 1) return be(0x01000000, 4) + be(0, 8) + be(0, 8) + be(scale, 4) + be(duration, 8) + std::string(8, '\0');
    return be(0, 4) + be(0, 4) + be(0, 4) + be(scale, 4) + be(duration, 4) + std::string(8, '\0');
}

std::string trak(const char* handler, int version, std::uint32_t scale, std::uint64_t duration,
                 const std::string& edits) {
    const std::string hdlr = box("hdlr", be(0, 4) + be(0, 4) + handler + std::string(12, '\0') + '\0');
    const std::string mdia = box("mdia", box("mdhd", times(version, scale, duration)) + hdlr);
    return box("trak", box("tkhd", std::string(84, '\0')) + (edits.empty() ? "" : box("edts", edits)) + mdia);
}

std::string elst(int version, std::uint64_t duration) {
    if (version == 1) return box("elst", be(0x01000000, 4) + be(1, 4) + be(duration, 8) + be(1024, 8) + be(0x10000, 4));
    return box("elst", be(0, 4) + be(1, 4) + be(duration, 4) + be(1024, 4) + be(0x10000, 4));
}

struct Mp4 {
    testing::TempDir dir;
    std::optional<TrackLength> length_of(const std::string& bytes) {
        const std::filesystem::path path = dir.path() / "track.m4a";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        auto file = SourceFile::open(path);
        EXPECT_TRUE(file.ok()) << file.error();
        return file.ok() ? mp4_audio_length(*file.value()) : std::nullopt;
    }
};

// 48894 frames at 44100 Hz: the edit list's milliseconds (1109) rounded to the track's scale
// would be 48907; the shorter media header wins as in FFmpeg.
TEST(Mp4AudioLength, ReadsEveryFormOfTheBoxesAlike) {
    Mp4 mp4;
    const std::string ftyp = box("ftyp", "M4A " + be(0, 4) + "M4A mp42");
    const std::string mdat = box("mdat", std::string(3000, '\x55'));
    for (int version : {0, 1}) {
        for (Size size : {Size::Bits32, Size::Bits64, Size::ToEnd}) {
            SCOPED_TRACE("version " + std::to_string(version) + ", size form " + std::to_string(int(size)));
            // A video track first, which is passed over; the sound track's edit in the movie's
            // 1/1000 s: 1108 ms are 48863 frames, 1109 ms more than the media's 48894.
            const std::string video = trak("vide", version, 10, 30, elst(version, 3000));
            for (const auto& [edit, frames] : {std::pair{1108u, 48863u}, std::pair{1109u, 48894u}}) {
                const std::string moov =
                    box("moov", box("mvhd", times(version, 1000, 1109)) + video +
                                    trak("soun", version, 44100, 48894, elst(version, edit)), size);
                // An open-ended box can only be the last.
                const std::string file = size == Size::ToEnd ? ftyp + mdat + moov : ftyp + moov + mdat;
                const std::optional<TrackLength> length = mp4.length_of(file);
                ASSERT_TRUE(length.has_value());
                EXPECT_EQ(length->units, frames);
                EXPECT_EQ(length->timescale, 44100u);
            }
        }
    }
    // Without an edit list, the media header's duration; without a sound track, or with a box
    // that runs past the end of the file, none.
    EXPECT_EQ(mp4.length_of(ftyp + box("moov", box("mvhd", times(0, 1000, 1109)) + trak("soun", 0, 44100, 49918, ""))
                  ).value_or(TrackLength{}).units, 49918u);
    EXPECT_FALSE(mp4.length_of(ftyp + box("moov", box("mvhd", times(0, 1000, 1109)) + trak("vide", 0, 10, 30, ""))));
    std::string cut = ftyp + box("moov", box("mvhd", times(0, 1000, 1109)) + trak("soun", 0, 44100, 48894, ""));
    cut.resize(cut.size() - 10);
    EXPECT_FALSE(mp4.length_of(cut));
}

}  // namespace
}  // namespace vesnel::decoder
