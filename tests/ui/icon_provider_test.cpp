// The embedded icons and their recolouring, and the window icon.

#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

#include "ui/icon_provider.h"
#include "support/quick_harness.h"

namespace vesnel::testing {
namespace {

// The seventeen names the provider is asked for. The first test compares them with the SVG files
// actually embedded, so an icon file added or removed without updating this list fails there.
const QStringList icon_names = {
    "icon-sun",    "icon-moon",   "icon-music-note", "icon-shuffle",    "icon-previous",   "icon-pause",
    "icon-play",   "icon-next",   "icon-repeat",     "icon-repeat-one", "icon-muted",      "icon-volume",
    "icon-chevron-up", "icon-chevron-down", "icon-remove", "icon-expand", "icon-pin",
};

// The drawn area: pixels that are not fully transparent.
QRect drawn(const QImage& image) {
    // Starts as a null rectangle and grows to the bounding box of every pixel with alpha above
    // zero. A fully transparent image therefore gives an empty rectangle, which the blank-icon
    // checks rely on.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // QRect's |= unites bounding boxes: pixels at (2,3) and (5,7) give a box from x 2 to 5
            // and y 3 to 7, that is width 4 and height 5.
            if (qAlpha(image.pixel(x, y)) > 0) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

TEST(IconProvider, TheSeventeenIconsAreEmbedded) {
    // chop(4) strips ".svg" so the file names compare with the icon names. Both lists are sorted
    // first, so neither the listing order nor the declared order matters.
    QStringList embedded = QDir(QStringLiteral(":/qt/qml/player/icons")).entryList({"*.svg"});
    for (QString& name : embedded) name.chop(4);
    QStringList wanted = icon_names;
    wanted.sort();
    embedded.sort();
    EXPECT_EQ(embedded, wanted);
}

// The request id is "name/rrggbb" with no '#'. Each icon is asked for in three tints at two edge
// lengths, and the requested size must come back as both the reported and the actual image size.
TEST(IconProvider, EveryIconTakesTheRequestedColourWhateverItsSvgSays) {
    ui::IconProvider provider;
    for (const QString& name : icon_names) {
        for (const char* tint : {"b9edc1", "17291c", "ff0000"}) {
            for (int edge : {19, 36}) {
                SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(name, tint).arg(edge).toStdString());
                QSize size;
                const QImage image = provider.requestImage(name + u'/' + QString::fromLatin1(tint), &size,
                                                           QSize(edge, edge));
                EXPECT_EQ(size, QSize(edge, edge));
                ASSERT_EQ(image.size(), QSize(edge, edge));
                const QColor want(u'#' + QString::fromLatin1(tint));
                int covered = 0;
                int off_colour = 0;
                for (int y = 0; y < edge; ++y) {
                    for (int x = 0; x < edge; ++x) {
                        // Pixels with alpha 0 are skipped entirely. Pixels with alpha up to 64
                        // count as covered but are not held to the colour.
                        const QColor seen = image.pixelColor(x, y);  // unpremultiplied
                        if (seen.alpha() == 0) continue;
                        ++covered;
                        // Faint edge pixels lose precision to premultiplication.
                        if (seen.alpha() > 64 && (std::abs(seen.red() - want.red()) > 2 ||
                                                  std::abs(seen.green() - want.green()) > 2 ||
                                                  std::abs(seen.blue() - want.blue()) > 2)) {
                            ++off_colour;
                        }
                    }
                }
                // Requiring more covered pixels than the edge length, for example more than 19 at
                // 19 px, rejects an image with only a stray line or dot drawn.
                EXPECT_GT(covered, edge);  // something is drawn
                EXPECT_EQ(off_colour, 0);
            }
        }
    }
}

// Between 24 and 96 px the scale is 4, so a 14 px wide drawing at 24 must be 50 to 62 px wide at
// 96. Comparing centres checks placement as well as size.
TEST(IconProvider, ProportionsHoldAtEverySize) {
    ui::IconProvider provider;
    for (const QString& name : icon_names) {
        SCOPED_TRACE(name.toStdString());
        QSize size;
        const QRect small = drawn(provider.requestImage(name + "/ffffff", &size, QSize(24, 24)));
        const QRect large = drawn(provider.requestImage(name + "/ffffff", &size, QSize(96, 96)));
        EXPECT_NEAR(large.width(), small.width() * 4, 6);
        EXPECT_NEAR(large.height(), small.height() * 4, 6);
        EXPECT_NEAR(large.center().x(), small.center().x() * 4, 6);
        EXPECT_NEAR(large.center().y(), small.center().y() * 4, 6);
    }
}

// A name with no matching icon and a request with no "/colour" part both give an empty drawn area.
// An empty requested size falls back to 24 by 24, the size the test name calls the view box.
TEST(IconProvider, UnknownIconsAreBlankAndAMissingSizeIsTheViewBox) {
    ui::IconProvider provider;
    QSize size;
    const QImage unknown = provider.requestImage(QStringLiteral("icon-nothing/ffffff"), &size, QSize(19, 19));
    EXPECT_TRUE(drawn(unknown).isEmpty());
    const QImage no_colour = provider.requestImage(QStringLiteral("icon-play"), &size, QSize(19, 19));
    EXPECT_TRUE(drawn(no_colour).isEmpty());
    const QImage unsized = provider.requestImage(QStringLiteral("icon-play/ffffff"), &size, QSize());
    EXPECT_EQ(unsized.size(), QSize(24, 24));
    EXPECT_FALSE(drawn(unsized).isEmpty());
}

// The PNG is checked pixel for pixel. Every pixel must be fully opaque, and each must be exactly
// the bar colour or the square colour, so any antialiased edge counts as a mismatch.
TEST(WindowIcon, ThreeBarsOnADarkSquare) {
    const QImage icon(QStringLiteral(":/qt/qml/player/icons/window-icon.png"));
    ASSERT_EQ(icon.size(), QSize(64, 64));
    EXPECT_TRUE(icon.hasAlphaChannel());
    const QColor bar(QStringLiteral("#afe5bd"));
    const QColor square(QStringLiteral("#111517"));
    struct Bar {
        int left, right, top;
    };
    // Left and right are inclusive, so each bar is 7 columns wide with 4 empty columns between
    // bars. All three bars end at row 51, so they are 28, 37 and 23 rows tall.
    const Bar bars[] = {{17, 23, 24}, {28, 34, 15}, {39, 45, 29}};
    int mismatches = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            bool in_bar = false;
            for (const Bar& b : bars) in_bar |= x >= b.left && x <= b.right && y >= b.top && y <= 51;
            const QColor seen = icon.pixelColor(x, y);
            // rgb() drops alpha, so opacity is checked separately as exactly 255.
            if (seen.alpha() != 255 || seen.rgb() != (in_bar ? bar : square).rgb()) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace vesnel::testing
