// The cover: the picture scaled to cover its square, its middle shown, its corners rounded off
// in C++ (the software renderer has no shader to mask with).

#include <QImage>
#include <gtest/gtest.h>

#include "support/quick_harness.h"

namespace vesnel::testing {
namespace {

const char* const cover_qml = R"(
import QtQuick
import player
Window {
    width: 120; height: 120; color: "#ff00ff"
    property var picture
    RoundedImage { objectName: "cover"; x: 10; y: 10; width: 92; height: 92; radius: 10; image: parent.Window.window.picture }
}
)";

// 256 x 128: a red left quarter, a green middle half, a blue right quarter.
QImage banded() {
    QImage image(256, 128, QImage::Format_RGBA8888);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 256; ++x) {
            image.setPixelColor(x, y, x < 64 ? Qt::red : x < 192 ? Qt::green : Qt::blue);
        }
    }
    return image;
}

TEST(RoundedImage, AWidePictureShowsItsMiddleWithRoundedCorners) {
    QuickHarness h(cover_qml);
    h.window()->setProperty("picture", QVariant::fromValue(banded()));
    const QImage shot = h.grab();
    // Scaled to 184 x 92, only the middle 92 columns show: green from edge to edge.
    for (QPoint p : {QPoint(10, 56), QPoint(101, 56), QPoint(56, 10), QPoint(56, 101), QPoint(56, 56)}) {
        EXPECT_EQ(shot.pixelColor(p), QColor(Qt::green)) << p.x() << "," << p.y();
    }
    // The corners are cut: the window shows there, and the cut is smooth, not stepped.
    for (QPoint p : {QPoint(10, 10), QPoint(101, 10), QPoint(10, 101), QPoint(101, 101)}) {
        EXPECT_EQ(shot.pixelColor(p), QColor(QStringLiteral("#ff00ff"))) << p.x() << "," << p.y();
    }
    const QColor edge = shot.pixelColor(12, 13);  // on the arc
    EXPECT_NE(edge, QColor(Qt::green));
    EXPECT_NE(edge, QColor(QStringLiteral("#ff00ff")));
}

TEST(RoundedImage, AnEmptyImageDrawsNothing) {
    QuickHarness h(cover_qml);
    h.window()->setProperty("picture", QVariant::fromValue(banded()));
    QuickHarness::settle();
    h.window()->setProperty("picture", QVariant::fromValue(QImage()));
    EXPECT_EQ(h.pixel(QPoint(56, 56)), QColor(QStringLiteral("#ff00ff")));
}

}  // namespace
}  // namespace vesnel::testing
