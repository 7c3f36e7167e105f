#pragma once
// One open track: container, decoder, accurate seek, downmix to stereo and, when the track's
// rate differs from the device's, our own sample-rate converter. Engine thread only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/result.h"
#include "common/stereo_frame.h"

namespace vesnel::decoder {

class DecoderSession {
public:
    // Opens `path` and positions it at `start` seconds (NaN/inf: 0; clamped to 0..duration).
    // A start at or beyond the end gives a session that ends at once. The error is the cause
    // only (the library's, the system's or one of our fixed texts); the caller words the status.
    static Result<std::unique_ptr<DecoderSession>> open(const std::filesystem::path& path,
                                                        double start, std::uint32_t output_rate);
    ~DecoderSession();

    double duration() const;           // seconds from the container; 0 when unknown
    double start() const;              // the clamped seek target, seconds
    std::uint32_t source_rate() const;
    std::uint32_t output_rate() const;
    bool resampling() const;

    // Appends the next chunk of stereo frames at the output rate to `out` (about 1024 source
    // frames' worth). Returns how many were appended; 0 means the track ended without error.
    // An error ends the track; its text is the cause.
    Result<std::size_t> next_chunk(std::vector<StereoFrame>& out);

    struct Impl;

private:
    explicit DecoderSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesnel::decoder
