#pragma once
// The cover loader: the current track's embedded front cover, decoded and fitted to 256 x 256.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "engine/records.h"

class QImage;

namespace vesnel::library {

inline constexpr int cover_side = 256;        // the box a cover is fitted into
inline constexpr int cover_max_source = 8192;  // larger pictures are refused, either side
inline constexpr int cover_decode_limit_mib = 64;

// Sets the image reader's process-wide allocation limit (64 MiB). load_cover does it on first
// use; call it at start-up, before other threads read images, to keep that write unraced.
void init_cover_decoding();

// The width and height a w x h picture gets when fitted into 256 x 256 (each at least 1).
std::pair<int, int> fitted_cover_size(int width, int height);

// Resamples an image to width x height by area averaging (each target pixel the weighted
// average of the source area it covers), in premultiplied alpha; returns 8-bit RGBA.
QImage area_average_scaled(const QImage& source, int width, int height);

// The file's front cover (else its first picture) of the chosen tag, fitted into 256 x 256,
// 8-bit RGBA; none on any failure (file, tags, no picture, not an image, over the limits).
std::optional<engine::CoverImage> load_cover(const std::filesystem::path& path);

// Loads the cover and sends exactly one CoverArtLoaded for `track_id`, whatever fails.
void run_cover_loader(engine::CommandSender sender, std::filesystem::path path,
                      std::uint64_t track_id);

// Runs run_cover_loader on a detached worker thread "rovu-cover" (2 MiB stack) and returns at
// once. A thread that cannot be started stops the program with "start worker thread".
void spawn_cover_loader(engine::CommandSender sender, std::filesystem::path path,
                        std::uint64_t track_id);

}  // namespace vesnel::library
