#pragma once
// What a file's own headers say that FFmpeg reads but does not tell, read from the opened file.

#include <cstdint>
#include <optional>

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

// An Ogg file whose last page belongs to another logical stream than its first page: streams
// chained one after another, each with its own timestamps, rate and end. False when the last
// page cannot be found (a cut file).
bool is_chained_ogg(const SourceFile& file, std::int64_t offset);

}  // namespace vesnel::decoder
