#include "decoder/container_facts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/crc.h>
}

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

// ---- tag lists ----

constexpr std::size_t kMaxBlocks = 4096;  // FLAC metadata blocks or RIFF chunks looked at

Patch le32_patch(std::int64_t offset, std::uint32_t v) {
    return Patch{offset, {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)}};
}

// The offset of a comment list's count ("vendor length, vendor, count", little-endian) that
// starts at `at` and must end by `end`, with the count; nothing when it does not fit.
std::optional<std::pair<std::int64_t, std::uint32_t>> comment_count(const SourceFile& file, std::int64_t at,
                                                                    std::int64_t end) {
    unsigned char b[4];
    if (at + 4 > end || !read_exactly(file, b, 4, at)) return std::nullopt;
    const std::int64_t count_at = at + 4 + le32(b);
    if (count_at + 4 > end || !read_exactly(file, b, 4, count_at)) return std::nullopt;
    return std::pair{count_at, le32(b)};
}

// FLAC: the VORBIS_COMMENT blocks (type 4) among the metadata blocks after "fLaC".
void flac_patches(const SourceFile& file, std::int64_t offset, std::vector<Patch>& out) {
    std::int64_t at = offset + 4;
    for (std::size_t i = 0; i < kMaxBlocks; ++i) {
        unsigned char h[4];
        if (!read_exactly(file, h, 4, at)) return;
        const std::int64_t body = at + 4;
        const std::int64_t end = body + (static_cast<std::int64_t>(h[1]) << 16 | h[2] << 8 | h[3]);
        if ((h[0] & 0x7F) == 4) {
            const auto count = comment_count(file, body, end);
            if (count && count->second > kMaxComments) out.push_back(le32_patch(count->first, 0));
        }
        if (h[0] & 0x80) return;  // the last block
        at = end;
    }
}

// Ogg: the comment header of the first stream (Vorbis or Opus), which starts its second page.
// Its page is checked by a CRC, which the patch rewrites.
void ogg_patches(const SourceFile& file, std::int64_t offset, std::vector<Patch>& out) {
    std::array<unsigned char, kPageHeader + 255> h{};
    if (!read_exactly(file, h.data(), kPageHeader, offset)) return;
    std::int64_t second = offset + kPageHeader + h[26];
    if (!read_exactly(file, h.data() + kPageHeader, h[26], offset + kPageHeader)) return;
    for (std::size_t i = 0; i < h[26]; ++i) second += h[kPageHeader + i];
    std::vector<unsigned char> page(kLongestPage);
    const std::int64_t got = file.read_at(page.data(), page.size(), second);
    if (got < static_cast<std::int64_t>(kPageHeader) || !is_page_start(page.data())) return;
    const std::size_t segments = page[26];
    std::size_t length = kPageHeader + segments;
    if (static_cast<std::int64_t>(length) > got) return;
    for (std::size_t i = 0; i < segments; ++i) length += page[kPageHeader + i];
    if (static_cast<std::int64_t>(length) > got) return;
    const std::size_t data = kPageHeader + segments;
    if (data + 8 > length) return;
    std::size_t list = 0;
    if (std::memcmp(&page[data], "\x03vorbis", 7) == 0) {
        list = data + 7;
    } else if (std::memcmp(&page[data], "OpusTags", 8) == 0) {
        list = data + 8;
    } else {
        return;
    }
    const auto count = comment_count(file, second + static_cast<std::int64_t>(list), second + static_cast<std::int64_t>(length));
    if (!count || count->second <= kMaxComments) return;
    const auto count_in_page = static_cast<std::size_t>(count->first - second);
    std::memset(&page[count_in_page], 0, 4);
    std::memset(&page[22], 0, 4);  // the CRC is computed with its own field zero
    // FFmpeg's table gives the CRC with its bytes swapped, which is the field's order.
    const std::uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, page.data(), length);
    out.push_back(le32_patch(count->first, 0));
    out.push_back(Patch{second + 22, {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                      static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)}});
}

// WAV: the chunks that hold only tags, wherever they are (FFmpeg looks past the audio too).
void wav_patches(const SourceFile& file, std::int64_t offset, std::vector<Patch>& out) {
    const std::int64_t size = file.size();
    std::int64_t at = offset + 12;
    for (std::size_t i = 0; i < kMaxBlocks && at + 8 <= size; ++i) {
        unsigned char h[12];
        if (!read_exactly(file, h, 8, at)) return;
        const std::int64_t length = le32(h + 4);
        bool tags = std::memcmp(h, "id3 ", 4) == 0 || std::memcmp(h, "ID3 ", 4) == 0;
        if (std::memcmp(h, "LIST", 4) == 0 && read_exactly(file, h + 8, 4, at + 8)) {
            tags = std::memcmp(h + 8, "INFO", 4) == 0;
        }
        if (tags) out.push_back(Patch{at, {'J', 'U', 'N', 'K'}});
        at += 8 + length + (length & 1);
    }
}

}  // namespace

std::vector<Patch> tag_storm_patches(const SourceFile& file, std::int64_t offset) {
    std::vector<Patch> out;
    unsigned char magic[12];
    if (!read_exactly(file, magic, sizeof magic, offset)) return out;
    if (std::memcmp(magic, "fLaC", 4) == 0) {
        flac_patches(file, offset, out);
    } else if (std::memcmp(magic, "OggS", 4) == 0) {
        ogg_patches(file, offset, out);
    } else if (std::memcmp(magic, "RIFF", 4) == 0 && std::memcmp(magic + 8, "WAVE", 4) == 0) {
        wav_patches(file, offset, out);
    }
    return out;
}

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
