#pragma once
// One open track: container, decoder, accurate seek, downmix to stereo and, when the track's
// rate differs from the device's, our own sample-rate converter. Opened on any thread (the
// engine's opens run on a worker), then used by the engine thread only.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "common/result.h"
#include "common/stereo_frame.h"
#include "decoder/media_source.h"

namespace vesnel::decoder {

// What an open is watched by: the bytes it reads, which tell a slow disk that delivers from
// one that does not answer (the caller judges that), and a question asked between reads whose
// true answer gives it up at once (kOpenGivenUp).
struct OpenBounds {
    // Raised by every byte read from a path the open opens itself; a file already open counts
    // into its own (SourceFile::bytes_read). None: a counter of its own.
    std::shared_ptr<std::atomic<std::uint64_t>> bytes_read;
    std::function<bool()> give_up;
};

class DecoderSession {
public:
    // Where a converted track whose stream has ended finds the frames that follow it without a
    // gap: the session of the track that plays next (opened on the first call), or nullptr
    // when none follows. Called only when the converter needs frames past the track's end.
    using FollowerSource = std::function<DecoderSession*()>;

    // The text of an open that was given up (OpenBounds).
    static constexpr const char* kOpenGivenUp = "Opening the file was given up";

    // Opens `path` and positions it at `start` seconds (NaN/inf: 0; clamped to 0..duration).
    // A start at or beyond the end gives a session that ends at once. The error is the cause
    // only (the library's, the system's or one of our fixed texts); the caller words the status.
    // It takes as long as the disk does: nothing but `bounds.give_up` ends it early.
    static Result<std::unique_ptr<DecoderSession>> open(const std::filesystem::path& path, double start,
                                                        std::uint32_t output_rate, OpenBounds bounds = {});
    // The same on a file already open (another session's), whatever its path has become.
    static Result<std::unique_ptr<DecoderSession>> open(std::shared_ptr<const SourceFile> file, double start,
                                                        std::uint32_t output_rate, OpenBounds bounds = {});
    ~DecoderSession();

    const std::shared_ptr<const SourceFile>& file() const;

    double duration() const;           // seconds, when the container counts the frames; else 0
    double start() const;              // the clamped seek target, seconds
    std::uint32_t source_rate() const;
    std::uint32_t output_rate() const;
    bool resampling() const;
    // The track has ended: next_chunk() gives nothing more.
    bool ended() const;

    // Appends the next chunk of stereo frames at the output rate to `out` (about 1024 source
    // frames' worth). Returns how many were appended; 0 with ended() means the track ended
    // without error, 0 otherwise that a seek target is still being decoded towards (call
    // again). An error ends the track; its text is the cause.
    // A converted track's last chunks take the first frames of `follower`'s session when both
    // convert between the same rates, so the two convert as one stream; otherwise zeros push
    // the converter's tail out. A session whose frames were taken so must `continue_from`
    // this one before its own first chunk.
    Result<std::size_t> next_chunk(std::vector<StereoFrame>& out, const FollowerSource& follower = {});

    // Takes over the converter of `previous`, which has ended, when `previous` took this
    // track's first frames: what it converted past its own share comes first here, and the
    // counts run on so that each track's share of the joined stream is exact. Otherwise
    // nothing changes.
    void continue_from(DecoderSession& previous);

    struct Impl;

private:
    explicit DecoderSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesnel::decoder
