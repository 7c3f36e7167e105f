#include "decoder/container_facts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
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

// ---- ID3v2 ----

// The length of an ID3v2 tag whose 10-byte header is `h` ("ID3", version, flags, a
// synchsafe size, plus a footer when flagged), or 0 when `h` is no such header.
std::int64_t id3v2_length(const std::array<unsigned char, 10>& h) {
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xFF || h[4] == 0xFF) return 0;
    std::int64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (h[i] & 0x80) return 0;
        size = size << 7 | h[i];
    }
    const bool footer = (h[5] & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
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

// The sample rate of a Layer III frame header; 0 for the reserved index.
std::uint32_t mpeg_sample_rate(const unsigned char* h) {
    constexpr std::uint32_t mpeg1[] = {44100, 48000, 32000, 0};
    const unsigned version = (h[1] >> 3) & 3;
    const std::uint32_t rate = mpeg1[(h[2] >> 2) & 3];
    return version == 3 ? rate : version == 2 ? rate / 2 : rate / 4;
}

// ---- MP4 ----

std::uint64_t be64(const unsigned char* p) { return std::uint64_t{be32(p)} << 32 | be32(p + 4); }

// Boxes looked at on one level, and edits of one edit list.
constexpr std::size_t kMaxBoxes = 4096;

// The file's bytes through one block: the boxes that tell a track's length lie close together
// (a few headers before the large sample tables), so a few reads fetch them all.
class BlockReader {
public:
    explicit BlockReader(const SourceFile& file) : file_(file), size_(file.size()) {}
    std::int64_t size() const { return size_; }
    bool read(void* out, std::size_t size, std::int64_t offset) {
        if (size > block_.size()) return read_exactly(file_, out, size, offset);
        if (offset < start_ || offset - start_ + static_cast<std::int64_t>(size) > length_) {
            const std::int64_t got = file_.read_at(block_.data(), block_.size(), offset);
            start_ = offset;
            length_ = std::max<std::int64_t>(got, 0);
            if (length_ < static_cast<std::int64_t>(size)) return false;
        }
        std::memcpy(out, block_.data() + (offset - start_), size);
        return true;
    }

private:
    const SourceFile& file_;
    const std::int64_t size_;
    std::array<unsigned char, 4096> block_{};
    std::int64_t start_ = 0;
    std::int64_t length_ = 0;
};

// One box: its type, its body from `body` up to `end`.
struct Box {
    std::array<char, 4> type{};
    std::int64_t body = 0;
    std::int64_t end = 0;
    std::int64_t size() const { return end - body; }
    bool is(const char* t) const { return std::memcmp(type.data(), t, 4) == 0; }
};

// The box that starts at `at` and must end by `end`; nothing when it does not fit.
std::optional<Box> box_at(BlockReader& file, std::int64_t at, std::int64_t end) {
    unsigned char h[16];
    if (at + 8 > end || !file.read(h, 8, at)) return std::nullopt;
    std::uint64_t size = be32(h);
    std::int64_t body = at + 8;
    if (size == 1) {  // a 64-bit size follows the type
        if (at + 16 > end || !file.read(h + 8, 8, at + 8)) return std::nullopt;
        size = be64(h + 8);
        body = at + 16;
    } else if (size == 0) {  // up to the end
        size = static_cast<std::uint64_t>(end - at);
    }
    if (size < static_cast<std::uint64_t>(body - at) || size > static_cast<std::uint64_t>(end - at)) {
        return std::nullopt;
    }
    Box box{{}, body, at + static_cast<std::int64_t>(size)};
    std::memcpy(box.type.data(), h + 4, 4);
    return box;
}

// Calls `f` on each box from `at` up to `end` until it answers true.
template <typename F>
void each_box(BlockReader& file, std::int64_t at, std::int64_t end, F f) {
    for (std::size_t i = 0; i < kMaxBoxes; ++i) {
        const std::optional<Box> box = box_at(file, at, end);
        if (!box || f(*box)) return;
        at = box->end;
    }
}

// The first box of type `type` from `at` up to `end`.
std::optional<Box> find_box(BlockReader& file, std::int64_t at, std::int64_t end, const char* type) {
    std::optional<Box> found;
    each_box(file, at, end, [&](const Box& box) {
        if (box.is(type)) found = box;
        return found.has_value();
    });
    return found;
}
std::optional<Box> find_box(BlockReader& file, const std::optional<Box>& parent, const char* type) {
    return parent ? find_box(file, parent->body, parent->end, type) : std::nullopt;
}

// The time scale and duration of an mvhd or mdhd box ("full box" version 0: 32-bit times and
// duration, version 1: 64-bit).
std::optional<std::pair<std::uint32_t, std::uint64_t>> header_times(BlockReader& file, const Box& box) {
    unsigned char b[32];
    if (box.size() < 4 || !file.read(b, 4, box.body)) return std::nullopt;
    const bool wide = b[0] == 1;
    const std::size_t need = wide ? 32 : 20;
    if (box.size() < static_cast<std::int64_t>(need) || !file.read(b, need, box.body)) return std::nullopt;
    if (wide) return std::pair{be32(b + 20), be64(b + 24)};
    return std::pair{be32(b + 12), std::uint64_t{be32(b + 16)}};
}

// a * b / c rounded to the nearest (halves up), as FFmpeg rescales; saturates.
std::uint64_t rescale(std::uint64_t a, std::uint32_t b, std::uint32_t c) {
    // a = q c + r: q b exactly, and r b < 2^64 since r < c.
    const std::uint64_t q = a / c;
    const std::uint64_t r = a % c;
    constexpr std::uint64_t most = std::numeric_limits<std::int64_t>::max();
    if (b != 0 && q > most / b) return most;
    return std::min(q * b + (r * b + c / 2) / c, most);
}

// The edits' durations of an elst box, in the movie's time scale, summed; nothing when the
// box holds none or does not parse.
std::optional<std::uint64_t> edit_durations(BlockReader& file, const Box& elst, std::uint32_t track_scale,
                                            std::uint32_t movie_scale) {
    unsigned char b[20];
    if (elst.size() < 8 || !file.read(b, 8, elst.body)) return std::nullopt;
    const bool wide = b[0] == 1;
    const std::uint32_t count = be32(b + 4);
    const std::int64_t entry = wide ? 20 : 12;
    if (count == 0 || count > kMaxBoxes || 8 + count * entry > elst.size()) return std::nullopt;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!file.read(b, static_cast<std::size_t>(entry), elst.body + 8 + i * entry)) return std::nullopt;
        const std::uint64_t duration = wide ? be64(b) : be32(b);
        if (duration > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        total += rescale(duration, track_scale, movie_scale);
    }
    return total;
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

std::int64_t after_id3v2_tags(const SourceFile& file) {
    // Past the first few, FFmpeg reads on, where the open can be given up.
    constexpr int kMostTags = 16;
    std::int64_t at = 0;
    const std::int64_t size = file.size();
    for (int i = 0; i < kMostTags; ++i) {
        std::array<unsigned char, 10> header{};
        if (!read_exactly(file, header.data(), header.size(), at)) return at;
        const std::int64_t length = id3v2_length(header);
        if (length == 0 || at + length > size) return at;
        at += length;
    }
    return at;
}

std::uint64_t XingFrame::exact_samples() const {
    if (!lame) return samples;
    const std::uint64_t trimmed = std::uint64_t{lame->delay} + lame->padding;
    return samples > trimmed ? samples - trimmed : 0;
}

std::optional<XingFrame> xing_frame(const SourceFile& file, std::int64_t offset) {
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
    XingFrame x;
    x.sample_rate = mpeg_sample_rate(b.data());
    if (x.sample_rate == 0) return std::nullopt;
    const std::uint64_t per_frame = ((b[1] >> 3) & 3) == 3 ? 1152 : 576;
    x.samples = be32(&b[at + 8]) * per_frame;
    at += 8;
    constexpr std::pair<std::uint32_t, std::size_t> fields[] = {{1, 4}, {2, 4}, {4, 100}, {8, 4}};
    for (const auto& [flag, bytes] : fields) {
        if (flags & flag) at += bytes;
    }
    // The encoder's name ("LAME3.100"; FFmpeg's own encoder writes "Lavc" or "Lavf"), then 12
    // bytes of levels and flags, then 12 bits of delay and 12 of padding.
    const unsigned char* lame = &b[at];
    if (std::memcmp(lame, "LAME", 4) == 0 || std::memcmp(lame, "Lavf", 4) == 0 || std::memcmp(lame, "Lavc", 4) == 0) {
        const unsigned char* pads = lame + 21;
        LamePadding p;
        p.delay = static_cast<std::uint32_t>(pads[0]) << 4 | pads[1] >> 4;
        p.padding = static_cast<std::uint32_t>(pads[1] & 0x0F) << 8 | pads[2];
        x.lame = p;
    }
    return x;
}

std::optional<LamePadding> lame_padding(const SourceFile& file, std::int64_t offset) {
    const std::optional<XingFrame> x = xing_frame(file, offset);
    return x ? x->lame : std::nullopt;
}

std::optional<std::uint64_t> itunes_smpb_length(std::string_view value) {
    // Four fields, each hexadecimal after blanks, as sscanf("%x") reads them.
    std::uint64_t fields[4] = {};
    std::size_t at = 0;
    for (std::uint64_t& field : fields) {
        while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at]))) ++at;
        if (value.substr(at, 2) == "0x" || value.substr(at, 2) == "0X") at += 2;
        const char* begin = value.data() + at;
        const auto [end, error] = std::from_chars(begin, value.data() + value.size(), field, 16);
        if (error != std::errc{}) return std::nullopt;
        at += static_cast<std::size_t>(end - begin);
    }
    const std::uint64_t length = fields[3];
    if (length == 0 || length >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 4)) {
        return std::nullopt;
    }
    return length;
}

std::optional<TrackLength> mp4_audio_length(const SourceFile& source) {
    BlockReader file(source);
    const std::optional<Box> moov = find_box(file, 0, file.size(), "moov");
    if (!moov) return std::nullopt;
    const std::optional<Box> mvhd = find_box(file, moov, "mvhd");
    const auto movie = mvhd ? header_times(file, *mvhd) : std::nullopt;
    std::optional<TrackLength> length;
    each_box(file, moov->body, moov->end, [&](const Box& trak) {
        if (!trak.is("trak")) return false;
        const std::optional<Box> mdia = find_box(file, trak.body, trak.end, "mdia");
        const std::optional<Box> hdlr = find_box(file, mdia, "hdlr");
        unsigned char handler[12];
        if (!hdlr || hdlr->size() < 12 || !file.read(handler, 12, hdlr->body) ||
            std::memcmp(handler + 8, "soun", 4) != 0) {
            return false;
        }
        const std::optional<Box> mdhd = find_box(file, mdia, "mdhd");
        const auto track = mdhd ? header_times(file, *mdhd) : std::nullopt;
        if (!track || track->first == 0 || track->second == 0) return true;
        TrackLength l{track->second, track->first};
        const std::optional<Box> elst = find_box(file, find_box(file, trak.body, trak.end, "edts"), "elst");
        if (elst && movie && movie->first > 0) {
            if (const auto edits = edit_durations(file, *elst, track->first, movie->first)) {
                l.units = std::min(l.units, *edits);
            }
        }
        if (l.units > 0) length = l;
        return true;
    });
    return length;
}

bool is_chained_ogg(const SourceFile& file, std::int64_t offset) {
    std::array<unsigned char, kPageHeader> first{};
    if (!read_exactly(file, first.data(), first.size(), offset) || !is_page_start(first.data())) return false;
    const std::optional<std::uint32_t> last = last_page_serial(file, offset);
    return last && *last != page_serial(first.data());
}

}  // namespace vesnel::decoder
