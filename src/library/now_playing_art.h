#pragma once
// now-playing.png beside the session file: the current track's cover for the media controls'
// thumbnail.

#include <filesystem>
#include <optional>
#include <string>

#include "engine/records.h"

namespace vesnel::library {

// Engine thread; blocks while it writes (a picture of at most 256 x 256). Writes the cover as
// an RGBA PNG named now-playing.png in the session file's folder, making missing folders, and
// gives back its file URL; nothing without a cover, for a cover whose pixels do not match its
// size, or when any step fails.
std::optional<std::string> save_now_playing_art(const std::optional<engine::CoverImage>& cover,
                                                const std::filesystem::path& session_path);

}  // namespace vesnel::library
