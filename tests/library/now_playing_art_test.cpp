/*
 * Checks that save_now_playing_art writes a cover image as a PNG named now-playing.png in the
 * session file's folder and returns that file's URL, and that every failure returns no URL. A
 * CoverImage holds a width, a height and four bytes per pixel, so two by one pixels take eight
 * bytes.
 */
#include "library/now_playing_art.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <filesystem>

#include "support/temp_dir.h"

namespace vesnel::library {
namespace {

namespace fs = std::filesystem;
using engine::CoverImage;

TEST(NowPlayingArt, WritesAnRgbaPngAndGivesItsFileUrl) {
    testing::TempDir dir("vesnel-art");
    const fs::path session = dir / "session.toml";
    const fs::path png = dir / "now-playing.png";
    // The second pixel's alpha of 128 shows whether transparency survives, which it only does if
    // the written file keeps an alpha channel.
    const auto url = save_now_playing_art(CoverImage{2, 1, {255, 0, 0, 255, 0, 255, 0, 128}}, session);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "file://" + fs::canonical(png).string());
    QImage written(QString::fromStdString(png.string()));
    ASSERT_EQ(written.width(), 2);
    EXPECT_EQ(written.pixelColor(1, 0).alpha(), 128);
    EXPECT_EQ(written.pixelColor(0, 0).red(), 255);

    // No cover gives no URL, but the picture written before stays on disk.
    EXPECT_EQ(save_now_playing_art(std::nullopt, session), std::nullopt);
    EXPECT_TRUE(fs::exists(png));  // never deleted
}

TEST(NowPlayingArt, FailuresGiveNoUrl) {
    testing::TempDir dir("vesnel-art");
    const CoverImage cover{1, 1, {1, 2, 3, 4}};
    EXPECT_EQ(save_now_playing_art(std::nullopt, dir / "session.toml"), std::nullopt);
    // A bare relative name has an empty parent path, so there is no folder to write the picture
    // into.
    EXPECT_EQ(save_now_playing_art(cover, "session.toml"), std::nullopt);  // no parent folder
    EXPECT_EQ(save_now_playing_art(CoverImage{4, 4, {1, 2, 3}}, dir / "session.toml"),
              std::nullopt);  // pixels do not match the size
    const fs::path nested = dir / "x" / "y" / "session.toml";
    EXPECT_TRUE(save_now_playing_art(cover, nested).has_value());  // missing folders are made
}

}  // namespace
}  // namespace vesnel::library
