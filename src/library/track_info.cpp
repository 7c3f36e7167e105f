#include "library/track_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

namespace vesnel::library {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at s[i], or 0 with `bad` set to the length of the
// maximal ill-formed subpart to replace by one U+FFFD (the Unicode recommended practice).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    std::size_t j = 1;
    for (; j < len && i + j < s.size(); ++j) {
        const auto d = static_cast<unsigned char>(s[i + j]);
        if (j == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) break;
    }
    if (j == len) return len;
    bad = j;
    return 0;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(s, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string system_message(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);  // the GNU form returns the text
}

// Proves that the path can be opened for reading as a file. Non-blocking so that a FIFO
// cannot stall us; anything but a regular file is refused, as opening it as a track would be
// (a folder, a device that never ends).
int open_check(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    }
    ::close(fd);
    return error;
}

std::string tag_text(const TagLib::String& s) {
    return lossy_utf8(s.to8Bit(true));
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(bytes, i, bad);
        if (n == 0) {
            out += replacement_character;
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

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
    using namespace TagLib;
    const auto ext = lower_case_extension(path);
    if (!ext) return std::nullopt;
    // TagLib 1.13 gives .aac no type (it is not in FileRef's table), so it keeps the defaults.
    const bool known = *ext == "mp3" || *ext == "flac" || *ext == "ogg" || *ext == "oga" ||
                       *ext == "m4a" || *ext == "mp4" || *ext == "wav";
    if (!known) return std::nullopt;

    // The tag reader's open blocks on a FIFO and a device never ends: regular files only.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    TagRead r;
    r.stream = std::make_unique<FileStream>(path.c_str(), /*openReadOnly=*/true);
    if (!r.stream->isOpen()) return std::nullopt;
    IOStream* s = r.stream.get();
    constexpr auto style = AudioProperties::Average;
    auto* frames = ID3v2::FrameFactory::instance();

    if (*ext == "mp3") {
        auto* f = new MPEG::File(s, frames, with_properties, style);
        r.file.reset(f);
        if (f->isValid()) {
            if (f->hasID3v2Tag()) {
                r.tag = f->ID3v2Tag();
                r.kind = TagKind::Id3v2;
            } else if (f->hasAPETag()) {
                r.tag = f->APETag();
                r.kind = TagKind::Ape;
            } else if (f->hasID3v1Tag()) {
                r.tag = f->ID3v1Tag();
                r.kind = TagKind::Id3v1;
            }
        }
    } else if (*ext == "flac") {
        auto* f = new FLAC::File(s, frames, with_properties, style);
        r.file.reset(f);
        // Picture blocks belong with the Vorbis comment, as one primary tag.
        if (f->isValid()) {
            if (f->hasXiphComment() || !f->pictureList().isEmpty()) {
                r.tag = f->xiphComment();
                r.kind = TagKind::Xiph;
            } else if (f->hasID3v2Tag()) {
                r.tag = f->ID3v2Tag();
                r.kind = TagKind::Id3v2;
            } else if (f->hasID3v1Tag()) {
                r.tag = f->ID3v1Tag();
                r.kind = TagKind::Id3v1;
            }
        }
    } else if (*ext == "ogg" || *ext == "oga") {
        // .oga may hold FLAC or Vorbis: FLAC first, as TagLib's own table does.
        if (*ext == "oga") {
            auto* f = new Ogg::FLAC::File(s, with_properties, style);
            r.file.reset(f);
            if (f->isValid() && f->hasXiphComment()) {
                r.tag = f->tag();
                r.kind = TagKind::Xiph;
            }
        }
        if (!r.file || !r.file->isValid()) {
            r.file.reset();
            s->seek(0);
            auto* f = new Ogg::Vorbis::File(s, with_properties, style);
            r.file.reset(f);
            if (f->isValid() && f->tag() != nullptr) {
                r.tag = f->tag();
                r.kind = TagKind::Xiph;
            }
        }
    } else if (*ext == "m4a" || *ext == "mp4") {
        auto* f = new MP4::File(s, with_properties, style);
        r.file.reset(f);
        if (f->isValid() && f->hasMP4Tag()) {
            r.tag = f->tag();
            r.kind = TagKind::Mp4;
        }
    } else {  // wav
        auto* f = new RIFF::WAV::File(s, with_properties, style);
        r.file.reset(f);
        if (f->isValid()) {
            if (f->hasID3v2Tag()) {
                r.tag = f->ID3v2Tag();
                r.kind = TagKind::Id3v2;
            } else if (f->hasInfoTag()) {
                r.tag = f->InfoTag();
                r.kind = TagKind::RiffInfo;
            }
        }
    }
    if (!r.file->isValid()) return std::nullopt;
    return r;
}

Result<engine::QueueEntry> read_track_info(std::filesystem::path path) {
    if (const int error = open_check(path); error != 0) {
        return fail(lossy_utf8(path.native()) + ": " + system_message(error));
    }

    engine::QueueEntry entry;
    entry.title = lossy_utf8(path.stem().native());
    try {
        if (auto read = read_tags(path, /*with_properties=*/true)) {
            if (const TagLib::AudioProperties* props = read->file->audioProperties()) {
                entry.duration = props->lengthInMilliseconds() / 1000.0;
            }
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
