#include "library/cover_loader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4tag.h>
#include <taglib/xiphcomment.h>

#include "library/track_info.h"

namespace vesnel::library {
namespace {

constexpr int front_cover = 3;  // ID3v2 APIC numbering, shared by FLAC pictures

// The chosen tag's picture: the first front cover, else the first picture; empty when none.
TagLib::ByteVector choose_picture(TagRead& read) {
    using namespace TagLib;
    switch (read.kind) {
    case TagKind::Id3v2: {
        const auto& frames = static_cast<ID3v2::Tag*>(read.tag)->frameList("APIC");
        const ID3v2::AttachedPictureFrame* first = nullptr;
        for (const ID3v2::Frame* frame : frames) {
            const auto* pic = dynamic_cast<const ID3v2::AttachedPictureFrame*>(frame);
            if (pic == nullptr) continue;
            if (pic->type() == front_cover) return pic->picture();
            if (first == nullptr) first = pic;
        }
        return first != nullptr ? first->picture() : ByteVector();
    }
    case TagKind::Xiph: {
        // FLAC picture blocks first, then pictures carried inside the comment itself.
        List<FLAC::Picture*> pictures;
        if (auto* flac = dynamic_cast<FLAC::File*>(read.file.get())) pictures = flac->pictureList();
        if (auto* xiph = dynamic_cast<Ogg::XiphComment*>(read.tag)) pictures.append(xiph->pictureList());
        for (const FLAC::Picture* pic : pictures) {
            if (pic->type() == front_cover) return pic->data();
        }
        return pictures.isEmpty() ? ByteVector() : pictures.front()->data();
    }
    case TagKind::Mp4: {
        // Every covr image counts as a front cover.
        const MP4::Item covr = static_cast<MP4::Tag*>(read.tag)->item("covr");
        const MP4::CoverArtList list = covr.toCoverArtList();
        return list.isEmpty() ? ByteVector() : list.front().data();
    }
    default:
        return ByteVector();  // ID3v1, APE (binary items not read) and RIFF INFO carry none
    }
}

struct Decoded {
    QImage image;  // a JPEG may come smaller than the picture, see below
    QSize size;    // the picture's own size
};

std::optional<Decoded> decode_picture(const TagLib::ByteVector& bytes) {
    init_cover_decoding();
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);  // no format: guessed from the bytes
    const QSize size = reader.size();  // from the header, before decoding
    if (size.isValid() && (size.width() > cover_max_source || size.height() > cover_max_source)) {
        return std::nullopt;
    }
    if (size.isValid() && reader.format() == "jpeg") {
        // The same pictures as a whole decode would take: none over the memory limit.
        const qint64 bits = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
        if (qint64(size.width()) * size.height() * bits / 8 > qint64(cover_decode_limit_mib) << 20) {
            return std::nullopt;
        }
        // The JPEG decoder can give a half, a quarter or an eighth of the picture, averaging
        // as it decodes: the smallest that still covers the fitted cover costs a fraction of
        // the memory and time of the whole. Only whole fractions, so that every pixel of the
        // reduction stands for the same area of the picture.
        const auto [fit_width, fit_height] = fitted_cover_size(size.width(), size.height());
        for (int d : {8, 4, 2}) {
            if (size.width() % d != 0 || size.height() % d != 0) continue;
            const QSize reduced(size.width() / d, size.height() / d);
            if (reduced.width() >= fit_width && reduced.height() >= fit_height) {
                reader.setScaledSize(reduced);
                break;
            }
        }
    }
    QImage image = reader.read();
    if (image.isNull() || image.width() > cover_max_source || image.height() > cover_max_source) {
        return std::nullopt;
    }
    const QSize full = size.isValid() ? size : image.size();
    return Decoded{std::move(image), full};
}

struct Span {
    int first = 0;
    std::vector<float> weights;  // for source pixels first, first + 1, ...
};

// For each of `dst` target pixels, the source pixels it covers and the share of each.
std::vector<Span> coverage(int src, int dst) {
    std::vector<Span> spans(static_cast<std::size_t>(dst));
    const double scale = static_cast<double>(src) / dst;
    for (int i = 0; i < dst; ++i) {
        const double a = i * scale;
        const double b = std::min<double>(src, (i + 1) * scale);
        const int first = std::min(src - 1, static_cast<int>(std::floor(a)));
        const int last = std::max(first, std::min(src - 1, static_cast<int>(std::ceil(b)) - 1));
        Span& s = spans[static_cast<std::size_t>(i)];
        s.first = first;
        for (int k = first; k <= last; ++k) {
            const double overlap = std::min<double>(b, k + 1) - std::max<double>(a, k);
            s.weights.push_back(static_cast<float>(std::max(0.0, overlap) / (b - a)));
        }
    }
    return spans;
}

}  // namespace

void init_cover_decoding() {
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(cover_decode_limit_mib); });
}

std::pair<int, int> fitted_cover_size(int width, int height) {
    const double factor = std::min(static_cast<double>(cover_side) / width,
                                   static_cast<double>(cover_side) / height);
    const auto side = [&](int n) {
        return static_cast<int>(std::clamp<long>(std::lround(n * factor), 1, cover_side));
    };
    return {side(width), side(height)};
}

QImage area_average_scaled(const QImage& source, int width, int height) {
    // Four bytes a pixel with premultiplied (or opaque) alpha; which byte is which channel does
    // not matter to the averaging, so these formats are used as they come.
    QImage::Format work = source.format();
    if (work != QImage::Format_RGB32 && work != QImage::Format_ARGB32_Premultiplied &&
        work != QImage::Format_RGBA8888_Premultiplied && work != QImage::Format_RGBX8888) {
        work = QImage::Format_ARGB32_Premultiplied;
    }
    const QImage src = source.convertToFormat(work);
    QImage out(width, height, work);
    if (src.isNull() || out.isNull()) return QImage();
    const std::vector<Span> xs = coverage(src.width(), width);
    const std::vector<Span> ys = coverage(src.height(), height);

    // Rows first (a plain loop over whole source rows), then along the one averaged row.
    const auto src_len = static_cast<std::size_t>(src.width()) * 4;
    std::vector<float> acc(src_len);
    for (int j = 0; j < height; ++j) {
        const Span& sy = ys[static_cast<std::size_t>(j)];
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (std::size_t k = 0; k < sy.weights.size(); ++k) {
            const uchar* line = src.constScanLine(sy.first + static_cast<int>(k));
            const float w = sy.weights[k];
            for (std::size_t n = 0; n < src_len; ++n) acc[n] += w * static_cast<float>(line[n]);
        }
        uchar* dst = out.scanLine(j);
        for (int i = 0; i < width; ++i) {
            const Span& sx = xs[static_cast<std::size_t>(i)];
            float c[4] = {0, 0, 0, 0};
            const float* p = &acc[static_cast<std::size_t>(sx.first) * 4];
            for (float w : sx.weights) {
                for (int k = 0; k < 4; ++k) c[k] += w * p[k];
                p += 4;
            }
            for (int k = 0; k < 4; ++k) {
                dst[i * 4 + k] = static_cast<uchar>(std::clamp(std::lround(c[k]), 0L, 255L));
            }
        }
    }
    return out.convertToFormat(QImage::Format_RGBA8888);
}

std::optional<engine::CoverImage> load_cover(const std::filesystem::path& path, const CoverStop& stop) {
    const auto stopped = [&] { return stop && stop(); };
    try {
        if (stopped()) return std::nullopt;
        std::optional<TagRead> read = read_tags(path, /*with_properties=*/false);
        if (!read || read->kind == TagKind::None) return std::nullopt;
        const TagLib::ByteVector bytes = choose_picture(*read);
        if (bytes.isEmpty() || stopped()) return std::nullopt;
        std::optional<Decoded> picture = decode_picture(bytes);
        read.reset();  // the file's memory is no longer needed
        if (!picture || stopped()) return std::nullopt;

        const auto [width, height] = fitted_cover_size(picture->size.width(), picture->size.height());
        const QImage scaled = area_average_scaled(picture->image, width, height);
        if (scaled.isNull()) return std::nullopt;
        engine::CoverImage cover;
        cover.width = static_cast<std::uint32_t>(width);
        cover.height = static_cast<std::uint32_t>(height);
        const auto row = static_cast<std::size_t>(width) * 4;
        cover.pixels.resize(row * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            std::memcpy(cover.pixels.data() + row * static_cast<std::size_t>(y), scaled.constScanLine(y), row);
        }
        return cover;
    } catch (...) {
        return std::nullopt;  // out of memory on a hostile size: no cover
    }
}

CoverWorker::CoverWorker(Loader loader) {
    auto [sender, receiver] = engine::make_channel<Request>();
    requests_ = std::move(sender);
    thread_ = start_thread("rovu-cover", kThreadStack, "start worker thread",
                           [inbox = std::move(receiver), loader = std::move(loader)]() mutable {
                               serve(inbox, loader);
                           });
}

CoverWorker::~CoverWorker() {
    requests_ = {};  // the inbox reports the end once it is empty
    thread_.join();
}

void CoverWorker::request(engine::CommandSender sender, std::filesystem::path path, std::uint64_t track_id) {
    (void)requests_.send(Request{std::move(sender), std::move(path), track_id});
}

void CoverWorker::serve(engine::Receiver<Request>& inbox, const Loader& loader) {
    std::optional<Request> newest;
    bool ending = false;
    // Takes every request that has come meanwhile, keeping the last; true when the current
    // load is no longer wanted.
    const auto superseded = [&] {
        Request next;
        for (;;) {
            const engine::RecvStatus status = inbox.try_recv(next);
            if (status == engine::RecvStatus::Value) {
                newest = std::move(next);
                continue;
            }
            ending = status == engine::RecvStatus::Disconnected;
            return ending || newest.has_value();
        }
    };
    for (;;) {
        if (!newest) {
            Request next;
            engine::RecvStatus status;
            do {
                status = inbox.recv_for(std::chrono::hours(1), next);
            } while (status == engine::RecvStatus::Timeout);
            if (status == engine::RecvStatus::Disconnected) return;
            newest = std::move(next);
        }
        Request job = std::move(*newest);
        newest.reset();
        std::optional<engine::CoverImage> cover = loader(job.path, superseded);
        if (superseded()) {
            if (ending) return;
            continue;  // its track is no longer the one asked for
        }
        (void)job.sender.send(engine::cmd::CoverArtLoaded{std::move(cover), job.track_id});
    }
}

}  // namespace vesnel::library
