#pragma once
// The cover loader: the current track's embedded front cover, decoded and fitted to 256 x 256,
// on the one worker thread that serves every change of the current track.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/thread.h"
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

// Asked by a load between its steps; true once its result is no longer wanted.
using CoverStop = std::function<bool()>;

// The file's front cover (else its first picture) of the chosen tag, fitted into 256 x 256,
// 8-bit RGBA; none on any failure (file, tags, no picture, not an image, over the limits).
// `stop`, when given, is asked before reading the tags, before decoding and before scaling:
// when it answers true the load ends there with none.
std::optional<engine::CoverImage> load_cover(const std::filesystem::path& path, const CoverStop& stop = {});

// The run's one cover loader: a thread "rovu-cover" that loads the covers asked for, one at a
// time. The newest request wins: requests waiting behind a newer one are dropped, and a load
// under way stops before its next step once a newer request (or the worker's end) comes. A
// request loaded to the end is answered with exactly one CoverArtLoaded for its track on its
// sender; a superseded one is not answered. Memory stays that of one picture at a time.
class CoverWorker {
public:
    using Loader = std::function<std::optional<engine::CoverImage>(const std::filesystem::path&, const CoverStop&)>;

    // Starts the thread (2 MiB stack); one that cannot be started stops the program with
    // "start worker thread". `loader` stands in for load_cover in tests.
    explicit CoverWorker(Loader loader = load_cover);
    // Stops the load under way at its next step and joins the thread.
    ~CoverWorker();
    CoverWorker(const CoverWorker&) = delete;
    CoverWorker& operator=(const CoverWorker&) = delete;

    // Any thread; never blocks.
    void request(engine::CommandSender sender, std::filesystem::path path, std::uint64_t track_id);

private:
    struct Request {
        engine::CommandSender sender;
        std::filesystem::path path;
        std::uint64_t track_id = 0;
    };
    static void serve(engine::Receiver<Request>& inbox, const Loader& loader);

    engine::Sender<Request> requests_;
    JoinableThread thread_;
};

}  // namespace vesnel::library
