#include "decoder/container_facts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace vesnel::decoder {
namespace {

std::uint32_t be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

bool read_exactly(const SourceFile& file, void* buffer, std::size_t size, std::int64_t offset) {
    return file.read_at(buffer, size, offset) == static_cast<std::int64_t>(size);
}

// ---- MP3 ----

// Bytes between an MPEG audio frame's 4-byte header and its Xing/Info tag: the side
// information, by version (MPEG-1 or not) and channel mode (mono or not).
std::optional<std::size_t> side_info_size(const unsigned char* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
    const unsigned version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1; 1 is reserved
    const unsigned layer = (h[1] >> 1) & 3;    // 1: Layer III
    if (version == 1 || layer != 1) return std::nullopt;
    const bool mono = ((h[3] >> 6) & 3) == 3;
    if (version == 3) return mono ? 17 : 32;
    return mono ? 9 : 17;
}

// ---- Ogg ----

constexpr std::size_t kPageHeader = 27;  // "OggS" up to the segment count
constexpr std::size_t kLongestPage = kPageHeader + 255 + 255 * 255;

bool is_page_start(const unsigned char* p) { return std::memcmp(p, "OggS", 4) == 0 && p[4] == 0; }
std::uint32_t page_serial(const unsigned char* p) { return le32(p + 14); }

// The serial number of the page that ends exactly at the file's end.
std::optional<std::uint32_t> last_page_serial(const SourceFile& file, std::int64_t offset) {
    const std::int64_t size = file.size();
    if (size < offset + static_cast<std::int64_t>(kPageHeader)) return std::nullopt;
    const auto span = static_cast<std::size_t>(std::min<std::int64_t>(size - offset, kLongestPage));
    std::vector<unsigned char> tail(span);
    if (!read_exactly(file, tail.data(), span, size - static_cast<std::int64_t>(span))) return std::nullopt;
    for (std::size_t at = span - kPageHeader + 1; at-- > 0;) {
        const unsigned char* p = tail.data() + at;
        if (!is_page_start(p)) continue;
        const std::size_t segments = p[26];
        if (at + kPageHeader + segments > span) continue;
        std::size_t length = kPageHeader + segments;
        for (std::size_t i = 0; i < segments; ++i) length += p[kPageHeader + i];
        if (at + length == span) return page_serial(p);
    }
    return std::nullopt;
}

}  // namespace

std::optional<LamePadding> lame_padding(const SourceFile& file, std::int64_t offset) {
    // Header, the longest side information, "Xing"/"Info", flags, frames, bytes, table of
    // contents, quality, then the LAME extension up to its delay and padding.
    std::array<unsigned char, 4 + 32 + 8 + 4 + 4 + 100 + 4 + 24> b{};
    if (!read_exactly(file, b.data(), b.size(), offset)) return std::nullopt;
    const std::optional<std::size_t> side = side_info_size(b.data());
    if (!side) return std::nullopt;
    std::size_t at = 4 + *side;
    if (std::memcmp(&b[at], "Xing", 4) != 0 && std::memcmp(&b[at], "Info", 4) != 0) return std::nullopt;
    const std::uint32_t flags = be32(&b[at + 4]);
    if (!(flags & 1)) return std::nullopt;  // without a frame count the length is an estimate
    at += 8;
    constexpr std::pair<std::uint32_t, std::size_t> fields[] = {{1, 4}, {2, 4}, {4, 100}, {8, 4}};
    for (const auto& [flag, bytes] : fields) {
        if (flags & flag) at += bytes;
    }
    // The encoder's name ("LAME3.100"; FFmpeg's own encoder writes "Lavc" or "Lavf"), then 12
    // bytes of levels and flags, then 12 bits of delay and 12 of padding.
    const unsigned char* lame = &b[at];
    if (std::memcmp(lame, "LAME", 4) != 0 && std::memcmp(lame, "Lavf", 4) != 0 &&
        std::memcmp(lame, "Lavc", 4) != 0) {
        return std::nullopt;
    }
    const unsigned char* pads = lame + 21;
    LamePadding p;
    p.delay = static_cast<std::uint32_t>(pads[0]) << 4 | pads[1] >> 4;
    p.padding = static_cast<std::uint32_t>(pads[1] & 0x0F) << 8 | pads[2];
    return p;
}

bool is_chained_ogg(const SourceFile& file, std::int64_t offset) {
    std::array<unsigned char, kPageHeader> first{};
    if (!read_exactly(file, first.data(), first.size(), offset) || !is_page_start(first.data())) return false;
    const std::optional<std::uint32_t> last = last_page_serial(file, offset);
    return last && *last != page_serial(first.data());
}

}  // namespace vesnel::decoder
