#include "decoder/media_source.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "common/os_error.h"

namespace vesnel::decoder {

Result<std::unique_ptr<MediaSource>> MediaSource::open(const std::filesystem::path& path) {
    std::unique_ptr<MediaSource> source(new MediaSource());
    source->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source->fd_ < 0) return fail(os_error_message(errno));
    struct stat st {};
    if (::fstat(source->fd_, &st) == 0 && S_ISDIR(st.st_mode)) return fail(os_error_message(EISDIR));
    auto* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
    if (buffer == nullptr) return fail(os_error_message(ENOMEM));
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
    if (fd_ >= 0) ::close(fd_);
}

int MediaSource::read(void* opaque, unsigned char* buf, int size) {
    auto* self = static_cast<MediaSource*>(opaque);
    for (;;) {
        const ssize_t n = ::read(self->fd_, buf, static_cast<std::size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t MediaSource::seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<MediaSource*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(self->fd_, &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    const off_t pos = ::lseek(self->fd_, offset, whence & ~AVSEEK_FORCE);
    if (pos < 0) return AVERROR(errno);
    return pos;
}

}  // namespace vesnel::decoder
