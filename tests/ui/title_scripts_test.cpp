// Titles in any script render as glyphs, not as the boxes of missing characters, while the
// Latin face the layout is measured with stays DejaVu Sans: the fonts scripts/setup installs.

#include <QFontInfo>
#include <gtest/gtest.h>

#include <string>

#include "full_view_harness.h"

namespace vesnel::testing {
namespace {

class TitleScripts : public FullView {
protected:
    // The title line as drawn with `title`.
    QImage title_drawn(const QString& title) {
        face().set_track_title(title);
        QuickHarness::settle();
        const QQuickItem* line = item("titleLine");
        const QRectF at(line->mapToScene(QPointF(0, 0)), QSizeF(line->width(), line->height()));
        return grab().copy(at.toAlignedRect());
    }
};

TEST_F(TitleScripts, EveryScriptDrawsItsOwnGlyphs) {
    // Two titles of one script with as many characters: drawn as boxes they would look alike,
    // and like a title of characters no font has.
    const struct {
        const char* script;
        QString one, other;
    } cases[] = {
        {"Japanese", QStringLiteral("夜空の星"), QStringLiteral("春夏秋冬")},
        {"Chinese", QStringLiteral("月光小夜"), QStringLiteral("江南雨巷")},
        {"Korean", QStringLiteral("노래제목"), QStringLiteral("바다소리")},
        {"Arabic", QStringLiteral("سلام"), QStringLiteral("كتاب")},
        {"Hebrew", QStringLiteral("שלום"), QStringLiteral("ספרי")},
        {"emoji", QStringLiteral("🎵🎸"), QStringLiteral("🎹🎺")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_EQ(c.one.toUcs4().size(), c.other.toUcs4().size());
        // Private-use characters of plane 16, which no installed font covers.
        const QString missing = QString::fromUcs4(std::u32string(c.one.toUcs4().size(), U'\U0010FFFD').c_str());
        const QImage boxes = title_drawn(missing);
        const QImage one = title_drawn(c.one);
        const QImage other = title_drawn(c.other);
        EXPECT_NE(one, boxes);
        EXPECT_NE(other, boxes);
        EXPECT_NE(one, other);
    }
}

TEST_F(TitleScripts, TheWindowsFontStillResolvesToDejaVuSans) {
    EXPECT_EQ(QFontInfo(item("titleLine")->property("font").value<QFont>()).family(), QStringLiteral("DejaVu Sans"));
}

}  // namespace
}  // namespace vesnel::testing
