// The order of names in a folder: what a file manager shows, the same in every locale.
#include "library/name_order.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vesnel::library::compare_names;
using vesnel::library::name_before;

// Each pair is checked in both directions with both functions. compare_names must give opposite
// signs, and name_before must agree with that sign, so a rule that held only one way round fails
// here.
TEST(NameOrder, PairsInOrder) {
    struct Case {
        const char* why;
        std::string first, second;
    } cases[] = {
        {"numbers by value", "track 2.flac", "track 10.flac"},
        {"case aside, numbers by value", "Track 2.flac", "track 10.flac"},
        {"case aside (bytes put B first)", "a.flac", "B.flac"},
        {"folder names too", "Disc 2", "disc 10"},
        {"leading zeros aside", "9.flac", "010.flac"},
        {"a later number decides", "a 1 b 9", "a 1 b 10"},
        {"numbers past 64 bits", "99999999999999999999999 x", "100000000000000000000000 x"},
        {"a prefix first", "x", "x1"},
        {"digits before letters", "01 - Intro.mp3", "Bonus.mp3"},
        {"Latin case folding", "\u00e4rger 2.mp3", "\u00c4rger 10.mp3"},
        {"Cyrillic case folding (bytes put \u0411 first)", "\u0430.mp3", "\u0411.mp3"},
        {"Greek, a final sigma as a sigma", "\u03a3\u03bf\u03c2 1", "\u03c3\u03bf\u03c3 2"},
        {"bytes that are not UTF-8 after every character", "\U0010FFFD.mp3", "\xff.mp3"},
        {"a sequence cut short is a stray byte, after \u00e9", "\xc3\xa9.mp3", "\xc3.mp3"},
    };
    // All pairs share the same four expectations, so SCOPED_TRACE attaches the case's reason to
    // any failure to show which rule broke.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_LT(compare_names(c.first, c.second), 0);
        EXPECT_GT(compare_names(c.second, c.first), 0);
        EXPECT_TRUE(name_before(c.first, c.second));
        EXPECT_FALSE(name_before(c.second, c.first));
    }
}

// compare_names calls these pairs equal, yet name_before still puts the byte-wise smaller name
// first and never puts a name before itself. That keeps the strict order std::sort relies on.
TEST(NameOrder, NamesEqualButForCaseOrZerosStillHaveAnOrder) {
    struct Case {
        std::string first, second;  // first by their bytes
    } cases[] = {{"A.flac", "a.flac"}, {"01.flac", "1.flac"}, {"Track 7", "track 007"}, {"\u00c9t\u00e9", "\u00e9T\u00c9"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " / " + c.second);
        EXPECT_EQ(compare_names(c.first, c.second), 0);
        EXPECT_TRUE(name_before(c.first, c.second));
        EXPECT_FALSE(name_before(c.second, c.first));
        EXPECT_FALSE(name_before(c.first, c.first));
    }
}

// The names start scrambled, and one sort must give exactly the shown list. For example, "2
// Minutes.flac" precedes "10 Years.flac" because 2 < 10. "track 1.flac" precedes "Track 01b.flac"
// because case is set aside and 1 equals 01, so what follows the number decides.
TEST(NameOrder, SortsAnAlbumAsShown) {
    std::vector<std::string> names{"Track 10.flac", "track 9.flac", "Disc 2", "track 1.flac", "cover.jpg",
                                   "Track 01b.flac", "disc 1", "Bonus Track.flac", "10 Years.flac", "2 Minutes.flac"};
    // std::sort needs a strict weak ordering. The irreflexive, byte-tie-broken name_before checked
    // above is what meets that, even for names equal but for case.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return name_before(a, b); });
    const std::vector<std::string> expected{"2 Minutes.flac", "10 Years.flac", "Bonus Track.flac", "cover.jpg",
                                            "disc 1",         "Disc 2",        "track 1.flac",     "Track 01b.flac",
                                            "track 9.flac",   "Track 10.flac"};
    EXPECT_EQ(names, expected);
}

}  // namespace
