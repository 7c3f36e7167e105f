#pragma once
// What a file's own headers say that FFmpeg reads but does not tell, read from the opened file.

#include <cstdint>
#include <optional>
#include <vector>

#include "decoder/media_source.h"

namespace vesnel::decoder {

// The encoder delay and padding of an MP3's LAME tag, in samples.
struct LamePadding {
    std::uint32_t delay = 0;
    std::uint32_t padding = 0;
};

// The LAME tag of the Xing/Info frame at `offset` (the first MPEG audio frame), when that frame
// also counts the stream's frames; nothing otherwise.
std::optional<LamePadding> lame_padding(const SourceFile& file, std::int64_t offset);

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
