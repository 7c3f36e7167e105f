// A long line is handed only the start of its text that its width can show: drawn, it looks
// exactly as the whole text elided; the start ends between grapheme clusters and takes no more
// of the text than the line needs.

#include <QAccessible>
#include <QFont>
#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

#include <string>

#include "support/quick_harness.h"
#include "ui/text_fit.h"

namespace vesnel::testing {
namespace {

// The family emoji: man, ZWJ, woman, ZWJ, girl: five characters, eight UTF-16 units, one cluster.
const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");

QString repeated(const QString& unit, int times) { return unit.repeated(times); }

struct Text {
    const char* name;
    QString text;
};

// Long texts of the kinds that shape differently: pictures, ideographs, words that kern and
// ligate, letters that join, a script no installed font has (drawn as boxes), marks that
// combine, and a right-to-left title after a run of emoji (whose direction comes from beyond
// any cut).
const Text texts[] = {
    {"emoji", repeated(family, 409) + QStringLiteral("\U0001F468\u200D\U0001F469")},
    {"cjk", [] {
         QString s;
         for (int i = 0; i < 2048; ++i) s += QChar(0x4E00 + i % 512);
         return s;
     }()},
    {"words", repeated(QStringLiteral("Wave to AVA, yes; fly office "), 22)},
    {"arabic", repeated(QStringLiteral("مرحبا بالعالم الجميل "), 60)},
    {"devanagari", repeated(QStringLiteral("नमस्ते क्षत्रिय दुनिया "), 60)},
    {"combining", repeated(QStringLiteral("e\u0301a\u0308"), 500)},
    {"emoji-then-hebrew", repeated(family, 300) + QStringLiteral(" שלום עולם")},
};

class TextFitDrawn : public ::testing::Test {
protected:
    // The whole text elided as before, and the fitted line, one above the other.
    QuickHarness h{R"(
import QtQuick
import player
Window {
    width: 1520; height: 80; color: "white"
    PlainText { objectName: "whole"; x: 10; y: 4; height: 32; elide: Text.ElideRight; color: "black" }
    ElidedText { objectName: "fitted"; x: 10; y: 44; height: 32; color: "black" }
}
)"};
};

TEST_F(TextFitDrawn, ALongLineLooksAsTheWholeTextElided) {
    QQuickItem* whole = h.item("whole");
    QQuickItem* fitted = h.item("fitted");
    ASSERT_TRUE(whole && fitted);
    const struct {
        int pixels;
        int weight;
    } fonts[] = {{20, 600}, {11, 400}};
    for (const Text& t : texts) {
        for (const auto& f : fonts) {
            for (const qreal width : {40.0, 300.0, 1500.0}) {
                SCOPED_TRACE(std::string(t.name) + " " + std::to_string(f.pixels) + " px, " +
                             std::to_string(int(width)) + " wide");
                for (QQuickItem* line : {whole, fitted}) {
                    QFont font = line->property("font").value<QFont>();
                    font.setPixelSize(f.pixels);
                    font.setWeight(QFont::Weight(f.weight));
                    line->setProperty("font", font);
                    line->setWidth(width);
                }
                whole->setProperty("text", t.text);
                fitted->setProperty("line", t.text);
                const QImage drawn = h.grab();
                EXPECT_EQ(drawn.copy(0, 0, 1520, 40), drawn.copy(0, 40, 1520, 40));
                // The line holds only a start of the text, however wide it is.
                EXPECT_LT(fitted->property("text").toString().size(), t.text.size() * 2 / 3);
                // A screen reader reads the whole text.
                QAccessibleInterface* read = QAccessible::queryAccessibleInterface(fitted);
                ASSERT_NE(read, nullptr);
                EXPECT_EQ(read->text(QAccessible::Name), t.text);
            }
        }
    }
}

TEST(TextFit, TheStartEndsBetweenClustersAndTakesOnlyWhatTheLineNeeds) {
    QFont font;
    font.setPixelSize(20);
    const struct {
        const char* name;
        QString text;
        qreal width;
        qsizetype at_most;  // UTF-16 units the start may take
        QString after;      // what follows the start
    } cases[] = {
        // 300 px hold 14 families of about 21 px; with the line's height beyond them, 16.
        {"emoji", repeated(family, 409), 300, 17 * 8, {}},
        {"combining", repeated(QStringLiteral("e\u0301a\u0308"), 500), 300, 200, {}},
        // The start has no strong character: the first one of the rest gives the line its
        // direction, as it does the whole text's.
        {"emoji-then-hebrew", repeated(family, 170) + QStringLiteral(" שלום"), 300, 17 * 8, QStringLiteral("ש")},
        {"no width", repeated(family, 409), 0, 2 * 8, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString start = ui::shown_start(c.text, c.width, font);
        ASSERT_TRUE(start.endsWith(c.after));
        const QString kept = start.chopped(c.after.size());
        ASSERT_TRUE(c.text.startsWith(kept));
        ASSERT_GT(kept.size(), 0);
        EXPECT_LE(kept.size(), c.at_most);
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, c.text);
        clusters.setPosition(kept.size());
        EXPECT_TRUE(clusters.isAtBoundary()) << "cut at " << kept.size();
    }
}

TEST(TextFit, ATextTheLineCanHoldIsLeftWhole) {
    QFont font;
    font.setPixelSize(13);
    // The zero-width spaces are as many characters as a tag keeps, and take no room at all.
    for (const QString& text : {QString(), QStringLiteral("Tagged Title"), repeated(family, 10),
                                repeated(QStringLiteral("\u200B"), 2040) + QStringLiteral("Title")}) {
        EXPECT_EQ(ui::shown_start(text, 300, font), text);
    }
}

}  // namespace
}  // namespace vesnel::testing
