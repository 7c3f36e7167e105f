#pragma once
// Turning one audio file into a queue entry: its title, artist, album and duration from the tags.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "engine/records.h"

namespace TagLib {
class File;
class FileStream;
class Tag;
}  // namespace TagLib

namespace vesnel::library {

// The extensions we accept, lower case, in this order (the add-files picker's filter uses them).
inline constexpr std::string_view supported_audio_extensions[] = {"mp3", "flac", "wav", "ogg",
                                                                  "oga", "m4a", "mp4", "aac"};

// True when the extension, Unicode lower-cased, is in the table; false without one or when it is
// not valid UTF-8.
bool is_supported_audio_file(const std::filesystem::path& path);

// Characters a title, artist or album keeps of its tag; the rest is dropped.
inline constexpr std::size_t kMaxTagCharacters = 2048;

// The entry of one file (id 0). Fails only when the file cannot be opened for reading, with
// "{path}: {system message}"; broken or missing tags give the defaults (stem as title). The
// duration is exact where the container states it, as the decoder finds it.
Result<engine::QueueEntry> read_track_info(std::filesystem::path path);

// ---- Shared with the cover loader: opening a file with the tag reader and choosing its tag ----

// The extension after the last dot, Unicode lower-cased; none without one or when not UTF-8.
std::optional<std::string> lower_case_extension(const std::filesystem::path& path);

// Which tag of a file was chosen.
enum class TagKind : unsigned char { None, Id3v2, Ape, Id3v1, Xiph, Mp4, RiffInfo };

// A file opened read-only through the tag reader, its type from the extension. `tag` is the
// tag of the type's primary kind when the file has one, else its first tag, else null.
struct TagRead {
    TagRead();
    TagRead(TagRead&&) noexcept;
    TagRead& operator=(TagRead&&) noexcept;
    ~TagRead();

    std::unique_ptr<TagLib::FileStream> stream;
    std::unique_ptr<TagLib::File> file;  // reads from `stream`
    TagLib::Tag* tag = nullptr;          // owned by `file`
    TagKind kind = TagKind::None;
};

// None when the file cannot be opened, the extension gives no type or the read fails. May
// throw std::bad_alloc on hostile sizes.
std::optional<TagRead> read_tags(const std::filesystem::path& path, bool with_properties);

}  // namespace vesnel::library
