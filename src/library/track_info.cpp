#include "library/track_info.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include <QString>
#include <taglib/apetag.h>
#include <taglib/audioproperties.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/oggpageheader.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

#include "common/utf8.h"
#include "decoder/container_facts.h"
#include "decoder/media_source.h"

namespace vesnel::library {
namespace {

// A tag's text, valid UTF-8, of at most kMaxTagCharacters characters: a tag can hold megabytes,
// which no line of the window shows and whose layout would hold up the UI thread for seconds.
std::string tag_text(const TagLib::String& s) {
    // The tag reader keeps UTF-16 units; twice the bound holds at least that many characters.
    // A cut between the two units of a pair would make the whole text fail to convert.
    constexpr unsigned units = 2 * kMaxTagCharacters;
    if (s.size() <= units) return std::string(utf8_prefix(lossy_utf8(s.to8Bit(true)), kMaxTagCharacters));
    unsigned end = units;
    if (const auto last = static_cast<unsigned>(s[end - 1]); last >= 0xD800 && last <= 0xDBFF) --end;
    return std::string(utf8_prefix(lossy_utf8(s.substr(0, end).to8Bit(true)), kMaxTagCharacters));
}

// ---- read_tags, step by step ----

constexpr auto kPropertiesStyle = TagLib::AudioProperties::Average;

// The tag reader's stream over `path`, read-only; none unless it is a regular file that opens.
// The tag reader's own open blocks on a FIFO, and a device never ends.
std::unique_ptr<TagLib::FileStream> open_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    auto stream = std::make_unique<TagLib::FileStream>(path.c_str(), /*openReadOnly=*/true);
    if (!stream->isOpen()) return nullptr;
    return stream;
}

void choose(TagRead& r, TagLib::Tag* tag, TagKind kind) {
    r.tag = tag;
    r.kind = kind;
}

// Each opener makes the file of its type on r.stream and, when the file parses, chooses its
// primary tag, else its first other tag.
void open_mpeg(TagRead& r, bool with_properties) {
    auto* f = new TagLib::MPEG::File(r.stream.get(), TagLib::ID3v2::FrameFactory::instance(), with_properties,
                                     kPropertiesStyle);
    r.file.reset(f);
    if (!f->isValid()) return;
    if (f->hasID3v2Tag()) {
        choose(r, f->ID3v2Tag(), TagKind::Id3v2);
    } else if (f->hasAPETag()) {
        choose(r, f->APETag(), TagKind::Ape);
    } else if (f->hasID3v1Tag()) {
        choose(r, f->ID3v1Tag(), TagKind::Id3v1);
    }
}

void open_flac(TagRead& r, bool with_properties) {
    auto* f = new TagLib::FLAC::File(r.stream.get(), TagLib::ID3v2::FrameFactory::instance(), with_properties,
                                     kPropertiesStyle);
    r.file.reset(f);
    if (!f->isValid()) return;
    // Picture blocks belong with the Vorbis comment, as one primary tag.
    if (f->hasXiphComment() || !f->pictureList().isEmpty()) {
        choose(r, f->xiphComment(), TagKind::Xiph);
    } else if (f->hasID3v2Tag()) {
        choose(r, f->ID3v2Tag(), TagKind::Id3v2);
    } else if (f->hasID3v1Tag()) {
        choose(r, f->ID3v1Tag(), TagKind::Id3v1);
    }
}

void open_ogg_vorbis(TagRead& r, bool with_properties) {
    auto* f = new TagLib::Ogg::Vorbis::File(r.stream.get(), with_properties, kPropertiesStyle);
    r.file.reset(f);
    if (f->isValid() && f->tag() != nullptr) choose(r, f->tag(), TagKind::Xiph);
}

// .oga may hold FLAC or Vorbis: FLAC first, as the tag reader's own table does.
void open_oga(TagRead& r, bool with_properties) {
    auto* f = new TagLib::Ogg::FLAC::File(r.stream.get(), with_properties, kPropertiesStyle);
    r.file.reset(f);
    if (f->isValid()) {
        if (f->hasXiphComment()) choose(r, f->tag(), TagKind::Xiph);
        return;
    }
    r.file.reset();
    r.stream->seek(0);
    open_ogg_vorbis(r, with_properties);
}

void open_mp4(TagRead& r, bool with_properties) {
    auto* f = new TagLib::MP4::File(r.stream.get(), with_properties, kPropertiesStyle);
    r.file.reset(f);
    if (f->isValid() && f->hasMP4Tag()) choose(r, f->tag(), TagKind::Mp4);
}

void open_wav(TagRead& r, bool with_properties) {
    auto* f = new TagLib::RIFF::WAV::File(r.stream.get(), with_properties, kPropertiesStyle);
    r.file.reset(f);
    if (!f->isValid()) return;
    if (f->hasID3v2Tag()) {
        choose(r, f->ID3v2Tag(), TagKind::Id3v2);
    } else if (f->hasInfoTag()) {
        choose(r, f->InfoTag(), TagKind::RiffInfo);
    }
}

using TagOpener = void (*)(TagRead&, bool with_properties);

// The opener of the file type an extension names; null for one the tag reader has no type for
// (TagLib 1.13 has none for .aac, so such files keep the defaults).
TagOpener tag_opener(std::string_view ext) {
    if (ext == "mp3") return open_mpeg;
    if (ext == "flac") return open_flac;
    if (ext == "ogg") return open_ogg_vorbis;
    if (ext == "oga") return open_oga;
    if (ext == "m4a" || ext == "mp4") return open_mp4;
    if (ext == "wav") return open_wav;
    return nullptr;
}

// ---- the length ----

double seconds(std::uint64_t frames, int rate) {
    return frames > 0 && rate > 0 ? static_cast<double>(frames) / rate : 0.0;
}

// Whether a free-form MP4 item ("----:" mean ":" name) is the iTunes gapless record. The
// decoder's demuxer goes by the name alone, in any letter case.
bool is_itunes_smpb(const TagLib::String& key) {
    const std::string k = key.to8Bit(true);
    const std::size_t colon = k.rfind(':');
    if (k.rfind("----:", 0) != 0 || colon == std::string::npos) return false;
    const std::string_view name = std::string_view(k).substr(colon + 1);
    constexpr std::string_view smpb = "itunsmpb";
    return std::equal(name.begin(), name.end(), smpb.begin(), smpb.end(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// The exact length of an MP4: its iTunes gapless record, else its sound track's own.
std::optional<double> mp4_length(TagLib::MP4::File& f, const decoder::SourceFile& file) {
    if (f.hasMP4Tag() && f.audioProperties() != nullptr) {
        for (const auto& [key, item] : f.tag()->itemMap()) {
            const TagLib::StringList values = item.toStringList();
            if (!is_itunes_smpb(key) || values.isEmpty()) continue;
            if (const auto length = decoder::itunes_smpb_length(values.front().to8Bit(true))) {
                return seconds(*length, f.audioProperties()->sampleRate());
            }
        }
    }
    const std::optional<decoder::TrackLength> length = decoder::mp4_audio_length(file);
    if (!length) return std::nullopt;
    return length->seconds();
}

// The length the container states exactly, which is the length the decoder finds: an MP3's
// Xing frame count less its LAME delay and padding, an MP4's gapless record or edit list, the
// frame count of FLAC and WAV, an Ogg's last granule; 0 for chained Ogg streams, whose length
// is not known before they are decoded. Nothing where the container does not state it.
std::optional<double> exact_length(TagLib::File& f, const decoder::SourceFile& file) {
    if (dynamic_cast<TagLib::MPEG::File*>(&f) != nullptr) {
        const std::optional<decoder::XingFrame> xing = decoder::xing_frame(file, decoder::after_id3v2_tags(file));
        if (!xing || xing->exact_samples() == 0) return std::nullopt;
        return seconds(xing->exact_samples(), static_cast<int>(xing->sample_rate));
    }
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(&f); flac != nullptr && flac->audioProperties() != nullptr) {
        return seconds(flac->audioProperties()->sampleFrames(), flac->audioProperties()->sampleRate());
    }
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(&f); wav != nullptr && wav->audioProperties() != nullptr) {
        return seconds(wav->audioProperties()->sampleFrames(), wav->audioProperties()->sampleRate());
    }
    if (auto* ogg = dynamic_cast<TagLib::Ogg::File*>(&f); ogg != nullptr && f.audioProperties() != nullptr) {
        const TagLib::Ogg::PageHeader* first = ogg->firstPageHeader();
        const TagLib::Ogg::PageHeader* last = ogg->lastPageHeader();
        if (first == nullptr || last == nullptr) return std::nullopt;
        // Streams chained one after another each count from their own start.
        if (last->streamSerialNumber() != first->streamSerialNumber()) return 0.0;
        const long long end = last->absoluteGranularPosition();
        const long long start = std::max(first->absoluteGranularPosition(), 0LL);
        if (end <= start) return std::nullopt;
        return seconds(static_cast<std::uint64_t>(end - start), f.audioProperties()->sampleRate());
    }
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(&f)) return mp4_length(*mp4, file);
    return std::nullopt;
}

// The length in seconds: exact where the container states it, else the tag reader's estimate.
double track_length(TagLib::File& f, const decoder::SourceFile& file) {
    if (const std::optional<double> exact = exact_length(f, file)) return *exact;
    const TagLib::AudioProperties* props = f.audioProperties();
    return props != nullptr ? props->lengthInMilliseconds() / 1000.0 : 0.0;
}

}  // namespace

std::optional<std::string> lower_case_extension(const std::filesystem::path& path) {
    // extension() is empty for "name" and ".name", "." for "name.".
    const std::string ext = path.extension().native();
    if (ext.size() < 2) return std::nullopt;
    const std::string_view bytes = std::string_view(ext).substr(1);
    if (!is_valid_utf8(bytes)) return std::nullopt;
    bool ascii = true;
    for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string lower(bytes);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toLower().toStdString();
}

bool is_supported_audio_file(const std::filesystem::path& path) {
    const auto ext = lower_case_extension(path);
    if (!ext) return false;
    for (std::string_view supported : supported_audio_extensions) {
        if (*ext == supported) return true;
    }
    return false;
}

TagRead::TagRead() = default;
TagRead::TagRead(TagRead&&) noexcept = default;
TagRead& TagRead::operator=(TagRead&&) noexcept = default;
TagRead::~TagRead() {
    file.reset();  // before the stream it reads from
}

std::optional<TagRead> read_tags(const std::filesystem::path& path, bool with_properties) {
    const auto ext = lower_case_extension(path);
    if (!ext) return std::nullopt;
    const TagOpener open = tag_opener(*ext);
    if (open == nullptr) return std::nullopt;
    TagRead r;
    r.stream = open_regular_file(path);
    if (!r.stream) return std::nullopt;
    open(r, with_properties);
    if (!r.file->isValid()) return std::nullopt;
    return r;
}

Result<engine::QueueEntry> read_track_info(std::filesystem::path path) {
    // Opened as the decoder opens it (a FIFO or a device is refused without waiting), and kept
    // for the few reads of the container's length.
    auto file = decoder::SourceFile::open(path);
    if (!file) return fail(lossy_utf8(path.native()) + ": " + file.error());

    engine::QueueEntry entry;
    entry.title = lossy_utf8(path.stem().native());
    try {
        if (auto read = read_tags(path, /*with_properties=*/true)) {
            entry.duration = track_length(*read->file, *file.value());
            if (read->tag != nullptr) {
                std::string title = tag_text(read->tag->title());
                if (!title.empty()) entry.title = std::move(title);
                entry.artist = tag_text(read->tag->artist());
                entry.album = tag_text(read->tag->album());
            }
        }
    } catch (...) {
        // A tag reader that gives up by throwing (out of memory on a hostile size) leaves the
        // defaults, like any other failed read.
        entry.title = lossy_utf8(path.stem().native());
        entry.artist.clear();
        entry.album.clear();
        entry.duration = 0.0;
    }
    entry.path = std::move(path);
    return entry;
}

}  // namespace vesnel::library
