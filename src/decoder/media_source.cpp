/*
 * Provides file access for the decoder. SourceFile opens a regular file once, reads it at explicit
 * offsets with pread and adds each read to a byte counter that can be shared. MediaSource puts an
 * FFmpeg AVIOContext over a SourceFile. Its read and seek callbacks count offsets from base_,
 * which lies past the leading ID3v2 tags, and lay the patch bytes over what is read. position_ is
 * each MediaSource's own offset, so several sources can share one SourceFile. arm installs a
 * give_up question that read and interrupt ask; once it answers true, both report a stop without
 * asking again, until the next arm or disarm.
 */
#include "decoder/media_source.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "common/os_error.h"
#include "decoder/container_facts.h"

namespace vesnel::decoder {
namespace {

// The refusal of anything but a regular file, by its type.
std::optional<std::string> refusal(const struct stat& st) {
    // A directory gets the EISDIR text. Any other type that is not a regular file (FIFO, device,
    // socket) gets the EINVAL text.
    if (S_ISDIR(st.st_mode)) return os_error_message(EISDIR);
    if (!S_ISREG(st.st_mode)) return os_error_message(EINVAL);
    return std::nullopt;
}

}  // namespace

Result<std::shared_ptr<const SourceFile>> SourceFile::open(const std::filesystem::path& path, ByteCount bytes_read) {
    // Merely opening some devices acts on them: look first. What is opened is looked at
    // again, should something else have taken the path's place in between.
    struct stat st {};
    // The path is checked before the open, so a FIFO or a device is never opened. O_NONBLOCK keeps
    // the open from waiting on a FIFO that takes the path's place in between.
    if (::stat(path.c_str(), &st) != 0) return fail(os_error_message(errno));
    if (auto refused = refusal(st)) return fail(*refused);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(os_error_message(errno));
    if (!bytes_read) bytes_read = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The shared_ptr owns the descriptor from here on, so every failure return below closes it.
    std::shared_ptr<const SourceFile> file(new SourceFile(fd, path, std::move(bytes_read)));
    if (::fstat(fd, &st) != 0) return fail(os_error_message(errno));
    if (auto refused = refusal(st)) return fail(*refused);
    // Reads of the file itself wait as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(os_error_message(errno));
    return file;
}

SourceFile::~SourceFile() { ::close(fd_); }

// pread leaves the descriptor's own offset alone, so sessions sharing this file never move each
// other's position. EINTR is retried. Any other error is returned as -errno and nothing is
// counted.
std::int64_t SourceFile::read_at(void* buffer, std::size_t size, std::int64_t offset) const {
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer, size, offset);
        if (n >= 0) {
            bytes_read_->fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
            return n;
        }
        if (errno != EINTR) return -errno;
    }
}

// The size is asked on every call because the file may still be growing.
std::int64_t SourceFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -errno;
    return st.st_size;
}

Result<std::unique_ptr<MediaSource>> MediaSource::open(std::shared_ptr<const SourceFile> file) {
    std::unique_ptr<MediaSource> source(new MediaSource());
    // Both scans read the file before it is moved into the source.
    source->base_ = after_id3v2_tags(*file);
    source->patches_ = tag_storm_patches(*file, source->base_);
    source->file_ = std::move(file);
    auto* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
    if (buffer == nullptr) return fail(os_error_message(ENOMEM));
    // The context takes the buffer only once it exists, so when it cannot be made the buffer is
    // freed here. The write flag is 0 and no write callback is given.
    source->avio_ = avio_alloc_context(buffer, buffer_size, 0, source.get(), &MediaSource::read,
                                       nullptr, &MediaSource::seek);
    if (source->avio_ == nullptr) {
        av_free(buffer);
        return fail(os_error_message(ENOMEM));
    }
    return source;
}

MediaSource::~MediaSource() {
    if (avio_ != nullptr) {
        av_freep(&avio_->buffer);  // FFmpeg may have replaced the buffer we gave it
        avio_context_free(&avio_);
    }
}

void MediaSource::arm(std::function<bool()> give_up) {
    give_up_ = std::move(give_up);
    given_up_ = false;
}

bool MediaSource::expired() {
    if (!give_up_) return false;
    // The answer latches: once true, give_up is not called again.
    if (!given_up_ && give_up_()) given_up_ = true;
    return given_up_;
}

int MediaSource::interrupt(void* opaque) { return static_cast<MediaSource*>(opaque)->expired() ? 1 : 0; }

int MediaSource::read(void* opaque, unsigned char* buf, int size) {
    auto* self = static_cast<MediaSource*>(opaque);
    if (self->expired()) return AVERROR_EXIT;
    // Converts the container offset to a file offset by adding the skipped tag bytes.
    const std::int64_t from = self->base_ + self->position_;
    const std::int64_t n = self->file_->read_at(buf, static_cast<std::size_t>(size), from);
    if (n < 0) return AVERROR(static_cast<int>(-n));
    if (n == 0) return AVERROR_EOF;
    // Each patch overwrites only its overlap with this read. For example, a 4-byte patch at offset
    // 100 and a 10-byte read from 98 give lo 100 and hi 104, so buf[2..5] become p.bytes[0..3]. A
    // patch with no overlap has lo >= hi and changes nothing.
    for (const Patch& p : self->patches_) {
        const std::int64_t lo = std::max(p.offset, from);
        const std::int64_t hi = std::min(p.offset + static_cast<std::int64_t>(p.bytes.size()), from + n);
        for (std::int64_t at = lo; at < hi; ++at) buf[at - from] = p.bytes[static_cast<std::size_t>(at - p.offset)];
    }
    self->position_ += n;
    return static_cast<int>(n);
}

std::int64_t MediaSource::seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<MediaSource*>(opaque);
    // The size is asked of the file (a system call) only by the two forms that need it.
    if (whence == AVSEEK_SIZE) {
        const std::int64_t size = self->file_->size();
        return size < 0 ? size : std::max<std::int64_t>(size - self->base_, 0);
    }
    std::int64_t target = 0;
    // AVSEEK_FORCE is ignored. Targets are offsets from base_. For example, with a 1000-byte file,
    // 200 tag bytes and SEEK_END -10, the target is 790, which is file byte 990.
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = self->position_ + offset; break;
        case SEEK_END: {
            const std::int64_t size = self->file_->size();
            if (size < 0) return AVERROR(static_cast<int>(-size));
            target = size - self->base_ + offset;
            break;
        }
        default: return AVERROR(EINVAL);
    }
    // A negative target is refused and the position is left as it was. A target past the end is
    // accepted, and a read there gets AVERROR_EOF.
    if (target < 0) return AVERROR(EINVAL);
    self->position_ = target;
    return target;
}

}  // namespace vesnel::decoder
