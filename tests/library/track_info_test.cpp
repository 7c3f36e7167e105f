// The track information reader against the generated fixtures and hand-made oddities.
#include "library/track_info.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "decoder/decoder_session.h"
#include "support/param_name.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using vesnel::library::is_supported_audio_file;
using vesnel::library::read_track_info;

namespace {

const fs::path fixtures = VESNEL_FIXTURES;

using TempDir = vesnel::testing::TempDir;

struct TagCase {
    const char* file;
    const char* title;
    const char* artist;
    const char* album;
    bool has_duration;  // about the clip's 1 s
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.file; }

class TagTable : public testing::TestWithParam<TagCase> {};

TEST_P(TagTable, ReadsThePrimaryTagOrTheDefaults) {
    const TagCase& c = GetParam();
    const fs::path path = fixtures / c.file;
    auto entry = read_track_info(path);
    ASSERT_TRUE(entry.ok()) << entry.error();
    EXPECT_EQ(entry->path, path);
    EXPECT_EQ(entry->title, c.title);
    EXPECT_EQ(entry->artist, c.artist);
    EXPECT_EQ(entry->album, c.album);
    EXPECT_EQ(entry->id, 0u);
    if (c.has_duration) {
        EXPECT_NEAR(entry->duration, 1.0, 0.1);
    } else {
        EXPECT_EQ(entry->duration, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TagTable,
    testing::Values(
        TagCase{"tagged.mp3", "Tagged Title", "Tagged Artist", "Tagged Album", true},
        TagCase{"tagged.flac", "Tagged Title", "Tagged Artist", "Tagged Album", true},
        TagCase{"tagged.m4a", "Tagged Title", "Tagged Artist", "Tagged Album", true},
        TagCase{"tagged.ogg", "Tagged Title", "Tagged Artist", "Tagged Album", true},
        TagCase{"tagged.wav", "Tagged Title", "Tagged Artist", "Tagged Album", true},
        // ID3v2 is the primary tag of MPEG; the ID3v1 block is not looked at.
        TagCase{"two-tags.mp3", "Primary Title", "Primary Artist", "Primary Album", true},
        TagCase{"empty-tags.mp3", "empty-tags", "", "", true},
        TagCase{"untagged.mp3", "untagged", "", "", true},
        TagCase{"Live.Set.mp3", "Live.Set", "", "", true},
        // The tag reader has no type for ADTS .aac: the defaults, duration 0.
        TagCase{"cut-44100-1.aac", "cut-44100-1", "", "", false},
        // Files that open but do not parse are entries with the defaults, not errors.
        TagCase{"empty.mp3", "empty", "", "", false},
        TagCase{"text.mp3", "text", "", "", false}),
    [](const testing::TestParamInfo<TagCase>& param) { return vesnel::testing::param_name(param.param.file); });

struct LengthCase {
    const char* file;
    std::uint64_t frames;  // the decoded audio's, 0 when no length is known
    int rate;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.file; }

class ExactLength : public testing::TestWithParam<LengthCase> {};

// The length is the one the decoder plays: a track's row, seek bar and media controls tell the
// same before it plays, while it plays and after a restart. The tag reader's own length is up
// to 45 ms too long for these MP3s and 23 ms for the MP4s, and whole milliseconds elsewhere.
TEST_P(ExactLength, IsTheContainersAndTheDecodersToo) {
    const LengthCase& c = GetParam();
    const fs::path path = fixtures / c.file;
    auto entry = read_track_info(path);
    ASSERT_TRUE(entry.ok()) << entry.error();
    EXPECT_NEAR(entry->duration, static_cast<double>(c.frames) / c.rate, 1e-9);
    auto session = vesnel::decoder::DecoderSession::open(path, 0.0, 48000);
    ASSERT_TRUE(session.ok()) << session.error();
    EXPECT_NEAR(session.value()->duration(), entry->duration, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ExactLength,
    testing::Values(
        // MP3: the Xing frame's count less the LAME tag's delay and padding.
        LengthCase{"tagged.mp3", 44100, 44100}, LengthCase{"cut-44100-2.mp3", 48894, 44100},
        LengthCase{"cut-48000-1.mp3", 44653, 48000},
        LengthCase{"mpeg2-22050.mp3", 24447, 22050},  // 576 samples a frame
        // MP4: the edit list, in the track's time scale or the movie's milliseconds rounded to
        // it; the iTunes gapless record; without either the media header, priming included.
        LengthCase{"tagged.m4a", 44100, 44100}, LengthCase{"cut-44100-2.m4a", 48894, 44100},
        LengthCase{"cut-44100-2.ms.m4a", 48863, 44100}, LengthCase{"itunes-gapless.m4a", 48894, 44100},
        LengthCase{"no-edit-list.m4a", 48894 + 1024, 44100}, LengthCase{"cut-44100-2.alac.m4a", 48894, 44100},
        // The frame count of FLAC and WAV, even where it is wrong; the last granule of Ogg.
        LengthCase{"cut-44100-2.flac", 48894, 44100}, LengthCase{"header-half.flac", 66150, 44100},
        LengthCase{"cut-48000-1.wav", 44653, 48000}, LengthCase{"cut-44100-2.ogg", 48894, 44100},
        LengthCase{"cut-44100-2.oga", 48894, 44100},
        // Chained streams count each from their own start: no length before they are decoded.
        LengthCase{"chained-rates.ogg", 0, 44100}),
    [](const testing::TestParamInfo<LengthCase>& param) { return vesnel::testing::param_name(param.param.file); });

// Without a frame count, the tag reader's estimate from the bitrate (rough for a VBR file) is
// all there is; the decoder has none and leaves it.
TEST(TrackInfo, AnMp3WithoutAFrameCountKeepsTheEstimate) {
    auto entry = read_track_info(fixtures / "vbr-no-xing.mp3");
    ASSERT_TRUE(entry.ok()) << entry.error();
    EXPECT_GT(entry->duration, 1.0);
}

// Texts keep their first 2048 characters, cut between characters, whatever their size.
TEST(TrackInfo, LongTextsKeepTheirFirstCharacters) {
    auto repeat = [](const std::string& unit, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += unit;
        return out;
    };
    constexpr std::size_t kept = vesnel::library::kMaxTagCharacters;
    static_assert(kept == 2048, "long-tags.flac is made for this bound");
    auto entry = read_track_info(fixtures / "long-tags.flac");
    ASSERT_TRUE(entry.ok()) << entry.error();
    // Characters of two UTF-16 units each after the "x": a cut at twice the bound in units
    // splits the last one, and the tag reader converts no text with half a character in it.
    EXPECT_EQ(entry->title, "x" + repeat("\xF0\x9D\x84\x9E", kept - 1));
    EXPECT_EQ(entry->artist, repeat("\xC3\xB3", kept));
    EXPECT_EQ(entry->album, repeat("a", kept - 1) + "\xC3\xA9");

    auto huge = read_track_info(fixtures / "huge-title.flac");  // 4 MiB
    ASSERT_TRUE(huge.ok()) << huge.error();
    ASSERT_EQ(huge->title.size(), kept);
    EXPECT_EQ(huge->title.substr(0, 22), "Long title Long title ");
    EXPECT_EQ(huge->artist, "Huge Artist");
    EXPECT_EQ(huge->album, "Huge Album");
}

TEST(TrackInfo, TruncatedFileStillGivesAnEntry) {
    auto entry = read_track_info(fixtures / "truncated.flac");
    ASSERT_TRUE(entry.ok()) << entry.error();
    EXPECT_EQ(entry->title, "truncated");
}

// Without the primary tag (ID3v2) the file's first other tag is read.
TEST(TrackInfo, FallsBackToTheOnlyOtherTag) {
    TempDir dir;
    const fs::path path = dir.path() / "old.mp3";
    fs::copy_file(fixtures / "untagged.mp3", path);
    std::string v1(128, '\0');
    auto put = [&](std::size_t at, std::string_view text) { v1.replace(at, text.size(), text); };
    put(0, "TAG");
    put(3, "Old Title");
    put(33, "Old Artist");
    put(63, "Old Album");
    v1[127] = '\xFF';  // no genre
    std::ofstream(path, std::ios::binary | std::ios::app) << v1;
    auto entry = read_track_info(path);
    ASSERT_TRUE(entry.ok()) << entry.error();
    EXPECT_EQ(entry->title, "Old Title");
    EXPECT_EQ(entry->artist, "Old Artist");
    EXPECT_EQ(entry->album, "Old Album");
}

TEST(TrackInfo, TitleDefaultsFromOddNames) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string title;
    } cases[] = {
        {".mp3", ".mp3"},
        {"a.b.c.mp3", "a.b.c"},
        {"bad\xFF" "name.mp3", "bad\xEF\xBF\xBD" "name"},
        {"\xE2\x82.mp3", "\xEF\xBF\xBD"},  // a cut-off sequence is one replacement
        {"Sóng.mp3", "Sóng"},
    };
    for (const Case& c : cases) {
        const fs::path path = dir.path() / c.name;
        fs::copy_file(fixtures / "untagged.mp3", path);
        auto entry = read_track_info(path);
        ASSERT_TRUE(entry.ok()) << entry.error();
        EXPECT_EQ(entry->title, c.title) << c.name;
        EXPECT_EQ(entry->path, path);
    }
}

TEST(TrackInfo, OpenFailuresNameThePathThenTheSystemMessage) {
    TempDir dir;
    fs::create_directory(dir.path() / "folder.mp3");
    struct Case {
        fs::path path;
        std::string shown;
        std::string message;
    } cases[] = {
        {dir.path() / "gone.mp3", (dir.path() / "gone.mp3").string(), "No such file or directory"},
        {dir.path() / "gone\xFF.mp3", (dir.path() / "gone\xEF\xBF\xBD.mp3").string(),
         "No such file or directory"},
        {dir.path() / "folder.mp3", (dir.path() / "folder.mp3").string(), "Is a directory"},
    };
    for (const Case& c : cases) {
        auto entry = read_track_info(c.path);
        ASSERT_FALSE(entry.ok()) << c.path;
        EXPECT_EQ(entry.error(), c.shown + ": " + c.message);
    }
}

TEST(TrackInfo, UnreadableFileIsAnError) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const fs::path path = dir.path() / "locked.mp3";
    fs::copy_file(fixtures / "tagged.mp3", path);
    fs::permissions(path, fs::perms::none);
    vesnel::testing::expect_as_unprivileged([&] {
        auto entry = read_track_info(path);
        return !entry.ok() && entry.error() == path.string() + ": Permission denied";
    });
}

TEST(TrackInfo, FifoIsRefusedWithoutBlocking) {
    TempDir dir;
    const fs::path path = dir.path() / "pipe.mp3";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto entry = read_track_info(path);
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error(), path.string() + ": Invalid argument");
}

TEST(SupportedAudioFile, MatchesTheLowerCasedExtension) {
    struct Case {
        const char* name;
        bool supported;
    } cases[] = {
        {"a.mp3", true},       {"a.flac", true},     {"a.wav", true},       {"a.ogg", true},
        {"a.oga", true},       {"a.m4a", true},      {"a.mp4", true},       {"a.aac", true},
        {"Song.MP3", true},    {"x.Flac", true},     {"dir/a.b.OGA", true}, {"..mp3", true},
        {"notes.txt", false},  {"mp3", false},       {".mp3", false},       {"x.", false},
        {"x.mp3.txt", false},  {"x.mp3 ", false},    {"x.\xFF", false},     {"x.mp\xC3", false},
        {"x.\xEF\xBD\x8D\xEF\xBD\x90\xEF\xBC\x93", false},  // full-width "ｍｐ３"
        {"dir.mp3/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_supported_audio_file(c.name), c.supported) << c.name;
    }
}

}  // namespace
