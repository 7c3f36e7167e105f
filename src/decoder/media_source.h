#pragma once
// An opened file behind an FFmpeg AVIOContext: the only file access of a session.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "common/result.h"

struct AVIOContext;

namespace vesnel::decoder {

class MediaSource {
public:
    static constexpr int buffer_size = 65536;

    // Opens `path` for reading; the error is the system's text.
    static Result<std::unique_ptr<MediaSource>> open(const std::filesystem::path& path);
    ~MediaSource();
    MediaSource(const MediaSource&) = delete;
    MediaSource& operator=(const MediaSource&) = delete;

    AVIOContext* context() const { return avio_; }

private:
    MediaSource() = default;
    static int read(void* opaque, unsigned char* buf, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

    int fd_ = -1;
    AVIOContext* avio_ = nullptr;
};

}  // namespace vesnel::decoder
