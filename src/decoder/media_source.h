#pragma once
// An opened file behind an FFmpeg AVIOContext: the only file access of a session.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "common/result.h"

struct AVIOContext;

namespace vesnel::decoder {

// One opened regular file. Sessions share it, each reading at its own offset, so a track that
// is playing can be opened again (a seek) after its path has gone.
class SourceFile {
public:
    // Opens `path` for reading without waiting (a FIFO would wait for a writer) and refuses
    // anything but a regular file: a FIFO or a device may never end. The error is the
    // system's text. Every byte read from it raises `bytes_read` (a counter of its own when
    // none is given).
    using ByteCount = std::shared_ptr<std::atomic<std::uint64_t>>;
    static Result<std::shared_ptr<const SourceFile>> open(const std::filesystem::path& path,
                                                          ByteCount bytes_read = nullptr);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // Up to `size` bytes at `offset`: the count read (0 at the end), or -errno.
    std::int64_t read_at(void* buffer, std::size_t size, std::int64_t offset) const;
    // The file's size now (it may still grow), or -errno.
    std::int64_t size() const;
    // The path it was opened by; it may name another file by now, or none.
    const std::filesystem::path& path() const { return path_; }
    // The bytes read from it so far, by every reader: a reader that waits on it sees whether it
    // is slow or stuck. Any thread.
    const ByteCount& bytes_read() const { return bytes_read_; }

private:
    SourceFile(int fd, std::filesystem::path path, ByteCount bytes_read)
        : fd_(fd), path_(std::move(path)), bytes_read_(std::move(bytes_read)) {}
    const int fd_;
    const std::filesystem::path path_;
    const ByteCount bytes_read_;
};

// Bytes the demuxer is shown in place of the file's own, at an offset in the file.
struct Patch {
    std::int64_t offset = 0;
    std::vector<unsigned char> bytes;
};

class MediaSource {
public:
    static constexpr int buffer_size = 65536;

    // A source over `file` that starts after the file's leading ID3v2 tags and shows long tag
    // lists as empty (tag_storm_patches): the engine reads tags elsewhere, and the demuxers'
    // collection of tags grows quadratically with their count. The error is the system's text.
    static Result<std::unique_ptr<MediaSource>> open(std::shared_ptr<const SourceFile> file);
    ~MediaSource();
    MediaSource(const MediaSource&) = delete;
    MediaSource& operator=(const MediaSource&) = delete;

    AVIOContext* context() const { return avio_; }
    const std::shared_ptr<const SourceFile>& file() const { return file_; }
    // Where the container starts in the file: the bytes of the ID3v2 tags before it.
    std::int64_t skipped() const { return base_; }
    // How many changes of bytes the demuxer is shown.
    std::size_t patched() const { return patches_.size(); }

    // Once `give_up` answers true, reads fail and `interrupt` asks FFmpeg to stop, until
    // disarm().
    void arm(std::function<bool()> give_up);
    void disarm() { give_up_ = nullptr; }
    // While armed, give_up answered true.
    bool given_up() const { return given_up_; }
    // AVIOInterruptCB::callback with this source as its opaque pointer.
    static int interrupt(void* opaque);

private:
    MediaSource() = default;
    bool expired();
    static int read(void* opaque, unsigned char* buf, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

    std::shared_ptr<const SourceFile> file_;
    std::vector<Patch> patches_;  // at offsets in the file
    std::int64_t base_ = 0;       // the container's first byte in the file
    std::int64_t position_ = 0;  // the next byte to read, from base_
    AVIOContext* avio_ = nullptr;
    std::function<bool()> give_up_;
    bool given_up_ = false;
};

}  // namespace vesnel::decoder
