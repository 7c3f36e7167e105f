#pragma once
// What a file's own headers say that FFmpeg reads but does not tell, read from the opened file.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "decoder/media_source.h"

namespace vesnel::decoder {

// ---- Lengths: a few small reads each and no FFmpeg call, so that the tag reader can take them
// on every file it scans and find the lengths the decoder finds ----

// Where the bytes after the file's leading ID3v2 tags (several may follow each other) begin.
std::int64_t after_id3v2_tags(const SourceFile& file);

// The encoder delay and padding of an MP3's LAME tag, in samples.
struct LamePadding {
    std::uint32_t delay = 0;
    std::uint32_t padding = 0;
};

// The Xing/Info frame of an MP3 (Layer III) that counts the stream's MPEG frames.
struct XingFrame {
    std::uint32_t sample_rate = 0;
    std::uint64_t samples = 0;  // the frames' samples, encoder delay and padding included
    std::optional<LamePadding> lame;

    // The audio's own length: without the delay and padding when the LAME tag gives them.
    std::uint64_t exact_samples() const;
};

// The Xing/Info frame at `offset` (the first MPEG audio frame), when it counts the frames.
std::optional<XingFrame> xing_frame(const SourceFile& file, std::int64_t offset);

// The LAME tag of that frame; nothing without one.
std::optional<LamePadding> lame_padding(const SourceFile& file, std::int64_t offset);

// The length in samples of an iTunes gapless record (the value of "iTunSMPB": hexadecimal
// fields " reserved priming padding length ..."); nothing when it does not parse or is 0.
std::optional<std::uint64_t> itunes_smpb_length(std::string_view value);

// A track's length as its container states it: `units` of 1/`timescale` seconds.
struct TrackLength {
    std::uint64_t units = 0;
    std::uint32_t timescale = 0;
    double seconds() const { return static_cast<double>(units) / timescale; }
};

// The first sound track of an MP4 as FFmpeg lengthens it: its media header's duration, or,
// with an edit list, the edits' durations summed in the track's time scale, whichever is
// shorter. Nothing without a sound track, a time scale or a duration (a fragmented file).
std::optional<TrackLength> mp4_audio_length(const SourceFile& file);

// ---- For the demuxer ----

// Comment lists longer than this are emptied for the demuxer (tag_storm_patches).
inline constexpr std::uint32_t kMaxComments = 1024;

// What keeps the demuxer from collecting a file's tags one by one, which takes quadratic time
// (minutes for a few hundred thousand): a FLAC or Ogg (first stream) comment list of more
// than kMaxComments entries is shown empty, and a WAV's ID3 and INFO chunks are shown as
// JUNK. The engine takes none of them from the demuxer; other files need no patch.
std::vector<Patch> tag_storm_patches(const SourceFile& file, std::int64_t offset);

// An Ogg file whose last page belongs to another logical stream than its first page: streams
// chained one after another, each with its own timestamps, rate and end. False when the last
// page cannot be found (a cut file).
bool is_chained_ogg(const SourceFile& file, std::int64_t offset);

}  // namespace vesnel::decoder
