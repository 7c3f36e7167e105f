/*
 * Checks that a cover's pixel buffer matches its size, writes it as now-playing.png in the session
 * file's folder, and returns the file's canonical URL; any failing step returns nothing.
 */
#include "library/now_playing_art.h"

#include <QFile>
#include <QImage>
#include <QString>
#include <QUrl>
#include <system_error>

namespace vesnel::library {

std::optional<std::string> save_now_playing_art(const std::optional<engine::CoverImage>& cover,
                                                const std::filesystem::path& session_path) {
    if (!cover) return std::nullopt;
    // Computed in std::size_t so the product cannot wrap in 32 bits; a 256 x 256 cover needs
    // 262144 bytes.
    const std::size_t expected = std::size_t{cover->width} * cover->height * 4;
    if (cover->width == 0 || cover->height == 0 || cover->pixels.size() != expected) return std::nullopt;
    const std::filesystem::path folder = session_path.parent_path();
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::nullopt;

    const std::filesystem::path file = folder / "now-playing.png";
    // Wraps the cover's pixels without copying them, with rows packed at four bytes a pixel.
    const QImage image(cover->pixels.data(), static_cast<int>(cover->width), static_cast<int>(cover->height),
                       static_cast<qsizetype>(cover->width) * 4, QImage::Format_RGBA8888);
    if (!image.save(QFile::decodeName(file.c_str()), "PNG")) return std::nullopt;

    // Resolves links and relative parts so the URL names an absolute path.
    const std::filesystem::path canonical = std::filesystem::canonical(file, ec);
    if (ec) return std::nullopt;
    return QUrl::fromLocalFile(QFile::decodeName(canonical.c_str())).toString().toStdString();
}

}  // namespace vesnel::library
