// The cover loader: picture choice, limits, fitting and area averaging. This process never
// creates a Q(Gui)Application: the loader runs on worker threads without one.
#include "library/cover_loader.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <gtest/gtest.h>

#include "support/param_name.h"

namespace fs = std::filesystem;
namespace cmd = vesnel::engine::cmd;
using vesnel::engine::EngineCommand;
using vesnel::engine::RecvStatus;
using vesnel::library::area_average_scaled;
using vesnel::library::fitted_cover_size;
using vesnel::library::load_cover;

namespace {

const fs::path fixtures = VESNEL_FIXTURES;

struct CoverCase {
    const char* file;
    bool some;
    std::uint32_t width, height;
    std::uint32_t rgba;  // the colour the fixture painted, 0xRRGGBBAA
};

void PrintTo(const CoverCase& c, std::ostream* os) { *os << c.file; }

constexpr std::uint32_t front = 0xC03030FF, other = 0x30C030FF;

class CoverTable : public testing::TestWithParam<CoverCase> {};

TEST_P(CoverTable, ChoosesDecodesAndFits) {
    const CoverCase& c = GetParam();
    const auto cover = load_cover(fixtures / c.file);
    ASSERT_EQ(cover.has_value(), c.some);
    if (!c.some) return;
    EXPECT_EQ(cover->width, c.width);
    EXPECT_EQ(cover->height, c.height);
    ASSERT_EQ(cover->pixels.size(), std::size_t{c.width} * c.height * 4);
    // A solid picture stays that colour everywhere (JPEG within its loss), opaque.
    for (std::size_t i : {std::size_t{0}, cover->pixels.size() / 8, cover->pixels.size() / 4 - 1}) {
        for (int k = 0; k < 4; ++k) {
            const int want = static_cast<int>((c.rgba >> (24 - 8 * k)) & 0xFF);
            EXPECT_NEAR(cover->pixels[i * 4 + static_cast<std::size_t>(k)], want, k == 3 ? 0 : 3)
                << "pixel " << i << " channel " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CoverTable,
    testing::Values(CoverCase{"cover-front.mp3", true, 256, 128, front},
                    CoverCase{"cover-100.flac", true, 256, 256, front},  // enlarged
                    CoverCase{"cover-3x1000.mp3", true, 1, 256, front},
                    // The back cover comes first and would be 256 x 256 and blue.
                    CoverCase{"cover-back-front.mp3", true, 256, 128, front},
                    CoverCase{"cover-type0.flac", true, 256, 128, other},
                    CoverCase{"cover-jpeg-3000.mp3", true, 256, 256, front},
                    CoverCase{"cover-huge.mp3", false},
                    CoverCase{"cover-broken.mp3", false},
                    CoverCase{"tagged.mp3", false},  // no picture
                    CoverCase{"untagged.mp3", false},
                    CoverCase{"cut-44100-1.aac", false},  // no tag-reader type
                    CoverCase{"empty.mp3", false},
                    CoverCase{"text.mp3", false},
                    CoverCase{"truncated.flac", false},
                    CoverCase{"video-only.mp4", false},
                    CoverCase{"no-such-file.mp3", false}),
    [](const testing::TestParamInfo<CoverCase>& param) { return vesnel::testing::param_name(param.param.file); });

std::string syncsafe(std::size_t v) {
    std::string s;
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (7 * i)) & 0x7F);
    return s;
}

// Writes `name` in `dir`: an ID3v2.4 tag whose one front cover is `picture` (PNG, or JPEG of
// quality 95), then the frames of a real mp3.
fs::path mp3_with_picture(const fs::path& dir, const std::string& name, const QImage& picture,
                          const char* format = "PNG") {
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format, 95);
    std::string frame = std::string("\0image/png\0\x03\0", 13) + encoded.toStdString();
    std::string tag = std::string("ID3\x04\0\0", 6) + syncsafe(frame.size() + 10) + "APIC" +
                      syncsafe(frame.size()) + std::string("\0\0", 2) + frame;
    std::ifstream in(fixtures / "untagged.mp3", std::ios::binary);
    tag.append(std::istreambuf_iterator<char>(in), {});
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << tag;
    return path;
}

TEST(CoverLoader, DecodeMemoryIsLimitedTo64MiB) {
    std::string pattern = (fs::temp_directory_path() / "vesnel-cover-XXXXXX").string();
    const fs::path dir = mkdtemp(pattern.data());
    struct Case {
        int w, h;
        bool some;
    } cases[] = {
        {4000, 4000, true},   // 61 MiB as 32-bit pixels
        {8000, 3000, false},  // 92 MiB: within 8192 x 8192, over the memory limit
    };
    // A JPEG is decoded at a fraction of its size, yet the limit is that of the whole.
    for (const char* format : {"PNG", "JPEG"}) {
        for (const Case& c : cases) {
            QImage picture(c.w, c.h, QImage::Format_RGB32);
            picture.fill(0xFFC03030);
            const fs::path path = mp3_with_picture(dir, std::to_string(c.w) + format + ".mp3", picture, format);
            EXPECT_EQ(load_cover(path).has_value(), c.some) << format << " " << c.w << "x" << c.h;
        }
    }
    fs::remove_all(dir);
}

// A large JPEG comes out of the decoder already reduced (3001 x 1999 does not: no whole
// fraction); the cover must be the area average of the whole picture: the same size, the same
// colours where the picture changes.
TEST(CoverLoader, AReducedJpegDecodeGivesTheCoverOfTheWholePicture) {
    std::string pattern = (fs::temp_directory_path() / "vesnel-cover-XXXXXX").string();
    const fs::path dir = mkdtemp(pattern.data());
    for (QSize size : {QSize(3000, 3000), QSize(3001, 1999), QSize(1000, 700), QSize(600, 4100)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        // Bands and a smooth ramp: what a wrong fit or a shifted reduction would change.
        QImage picture(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const int band = (x * 7 / size.width()) % 2;
                picture.setPixel(x, y, qRgb(band ? 220 : 30, y * 255 / size.height(), 90));
            }
        }
        const fs::path path = mp3_with_picture(dir, "cover.mp3", picture, "JPEG");
        const auto cover = load_cover(path);
        ASSERT_TRUE(cover.has_value());
        QImage whole;
        ASSERT_TRUE(whole.loadFromData(QByteArray::fromStdString([&] {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "JPEG", 95);
            return bytes.toStdString();
        }())));
        const auto [w, h] = fitted_cover_size(size.width(), size.height());
        const QImage expected = area_average_scaled(whole, w, h);
        ASSERT_EQ(cover->width, std::uint32_t(w));
        ASSERT_EQ(cover->height, std::uint32_t(h));
        int worst = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* got = &cover->pixels[(std::size_t(y) * w + x) * 4];
                const QRgb want = expected.pixel(x, y);
                worst = std::max({worst, std::abs(got[0] - qRed(want)), std::abs(got[1] - qGreen(want)),
                                  std::abs(got[2] - qBlue(want))});
            }
        }
        // The decoder's own averaging differs from ours by a few levels; a shifted or stretched
        // reduction moves the band edges by tens.
        EXPECT_LE(worst, 10);
    }
    fs::remove_all(dir);
}

TEST(CoverLoader, FifoGivesNoneWithoutBlocking) {
    std::string pattern = (fs::temp_directory_path() / "vesnel-cover-XXXXXX").string();
    const fs::path dir = mkdtemp(pattern.data());
    const fs::path fifo = dir / "pipe.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(load_cover(fifo).has_value());
    fs::remove_all(dir);
}

TEST(CoverSize, FitsInto256KeepingTheAspect) {
    struct Case {
        int w, h, fw, fh;
    } cases[] = {
        {1000, 500, 256, 128}, {100, 100, 256, 256}, {3, 1000, 1, 256}, {1000, 3, 256, 1},
        {1, 1, 256, 256},      {8192, 1, 256, 1},    {257, 256, 256, 255}, {300, 150, 256, 128},
        {640, 480, 256, 192},  {1000, 1, 256, 1},    {2, 3, 171, 256},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitted_cover_size(c.w, c.h), std::make_pair(c.fw, c.fh)) << c.w << "x" << c.h;
    }
}

QImage row_of(std::initializer_list<QRgb> colours) {
    QImage img(static_cast<int>(colours.size()), 1, QImage::Format_ARGB32);
    int x = 0;
    for (QRgb c : colours) img.setPixel(x++, 0, c);
    return img;
}

TEST(AreaAverage, WeighsTheCoveredSourceArea) {
    struct Case {
        const char* name;
        QImage src;
        int w, h;
        std::vector<QRgb> want;  // the target row
    } cases[] = {
        {"2x2 to 1x1 averages all four",
         [] {
             QImage i(2, 2, QImage::Format_RGB32);
             i.setPixel(0, 0, qRgb(0, 0, 0)), i.setPixel(1, 0, qRgb(100, 0, 0));
             i.setPixel(0, 1, qRgb(200, 0, 0)), i.setPixel(1, 1, qRgb(100, 40, 0));
             return i;
         }(),
         1, 1, {qRgb(100, 10, 0)}},
        // Each target pixel covers 1.5 source pixels: the middle one is split.
        {"fractional edges", row_of({qRgb(0, 0, 0), qRgb(90, 0, 0), qRgb(180, 0, 0)}), 2, 1,
         {qRgb(30, 0, 0), qRgb(150, 0, 0)}},
        // Enlarging: the middle target pixel straddles both sources half and half.
        {"enlarging", row_of({qRgb(0, 0, 0), qRgb(210, 0, 0)}), 3, 1,
         {qRgb(0, 0, 0), qRgb(105, 0, 0), qRgb(210, 0, 0)}},
        // Averaged in premultiplied alpha: the invisible green does not bleed into the red.
        {"transparent pixels", row_of({qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 0)}), 1, 1,
         {qRgba(255, 0, 0, 128)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage out = area_average_scaled(c.src, c.w, c.h);
        ASSERT_EQ(out.format(), QImage::Format_RGBA8888);
        ASSERT_EQ(out.width(), c.w);
        for (int x = 0; x < c.w; ++x) {
            const QRgb got = out.pixel(x, 0), want = c.want[static_cast<std::size_t>(x)];
            EXPECT_NEAR(qRed(got), qRed(want), 1) << x;
            EXPECT_NEAR(qGreen(got), qGreen(want), 1) << x;
            EXPECT_NEAR(qBlue(got), qBlue(want), 1) << x;
            EXPECT_NEAR(qAlpha(got), qAlpha(want), 1) << x;
        }
    }
}

// One-pixel stripes average to grey at every reduction, also the slight ones where a bilinear
// filter would alias them.
TEST(AreaAverage, StripesBecomeGreyAtEveryReduction) {
    for (int width : {300, 511, 1000, 4099}) {
        QImage src(width, 4, QImage::Format_RGB32);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < width; ++x) src.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
        const QImage out = area_average_scaled(src, 256, 1);
        // Each target covers width/256 stripes; the odd part is at most one stripe of it.
        const double cover = width / 256.0;
        const double spread = 255.0 * 0.5 / cover + 1;
        for (int x = 0; x < 256; ++x) {
            EXPECT_NEAR(qRed(out.pixel(x, 0)), 127.5, spread) << width << " at " << x;
        }
    }
}

TEST(CoverWorker, AnswersEachRequestOnceWithItsCoverAndKeepsNoSender) {
    struct Case {
        const char* file;
        bool some;
    } cases[] = {{"cover-front.mp3", true}, {"no-such-file.mp3", false}, {"cover-broken.mp3", false}};
    vesnel::library::CoverWorker worker;
    std::uint64_t id = 41;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto [tx, rx] = vesnel::engine::make_channel<EngineCommand>();
        worker.request(tx, fixtures / c.file, ++id);
        tx = {};
        EngineCommand got;
        ASSERT_EQ(rx.recv_for(std::chrono::seconds(10), got), RecvStatus::Value);
        const auto& loaded = std::get<cmd::CoverArtLoaded>(got);
        EXPECT_EQ(loaded.track_id, id);
        EXPECT_EQ(loaded.cover.has_value(), c.some);
        // Nothing more, and the worker let go of the request's sender.
        EXPECT_EQ(rx.recv_for(std::chrono::seconds(10), got), RecvStatus::Disconnected);
    }
}

// A loader the test holds at its first step: it reports each path it starts, waits until
// released, then asks whether it should stop, as load_cover does between its steps.
struct HeldLoader {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> started;
    std::vector<bool> told_to_stop;
    bool released = false;

    vesnel::library::CoverWorker::Loader loader() {
        return [this](const fs::path& path, const vesnel::library::CoverStop& stop) {
            std::unique_lock lock(mutex);
            started.push_back(path.string());
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            lock.unlock();
            const bool stopped = stop();
            lock.lock();
            told_to_stop.push_back(stopped);
            return std::optional<vesnel::engine::CoverImage>(vesnel::engine::CoverImage{1, 1, {1, 2, 3, 4}});
        };
    }
    void wait_started(std::size_t n) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return started.size() >= n; }));
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST(CoverWorker, TheNewestRequestWinsAndALoadUnderWayStopsAtItsNextStep) {
    HeldLoader held;
    auto [tx, rx] = vesnel::engine::make_channel<EngineCommand>();
    {
        vesnel::library::CoverWorker worker(held.loader());
        worker.request(tx, "a.flac", 1);
        held.wait_started(1);
        // Two skips while the first cover loads: only the last one is loaded.
        worker.request(tx, "b.flac", 2);
        worker.request(tx, "c.flac", 3);
        held.release();
        EngineCommand got;
        ASSERT_EQ(rx.recv_for(std::chrono::seconds(10), got), RecvStatus::Value);
        EXPECT_EQ(std::get<cmd::CoverArtLoaded>(got).track_id, 3u);
    }
    tx = {};
    EngineCommand got;
    EXPECT_EQ(rx.recv_for(std::chrono::seconds(10), got), RecvStatus::Disconnected) << "a second answer";
    EXPECT_EQ(held.started, (std::vector<std::string>{"a.flac", "c.flac"}));
    EXPECT_EQ(held.told_to_stop, (std::vector<bool>{true, false}));
}

// A load that checks between its steps until it is told to stop: the worker's end is what
// tells it, and the end waits for it.
TEST(CoverWorker, ItsEndStopsTheLoadUnderWayAndWaitsForIt) {
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    auto [tx, rx] = vesnel::engine::make_channel<EngineCommand>();
    {
        vesnel::library::CoverWorker worker([&](const fs::path&, const vesnel::library::CoverStop& stop) {
            ++started;
            while (!stop()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++stopped;
            return std::optional<vesnel::engine::CoverImage>();
        });
        worker.request(tx, "a.flac", 1);
        while (started == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(stopped, 1);
    tx = {};
    EngineCommand got;
    EXPECT_EQ(rx.recv_for(std::chrono::seconds(10), got), RecvStatus::Disconnected) << "an answer after the end";
}

}  // namespace
