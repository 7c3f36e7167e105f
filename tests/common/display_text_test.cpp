#include "common/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vesnel {
namespace {

const std::string fsi = "\u2068", pdi = "\u2069", rlo = "\u202E", lri = "\u2066";

TEST(OneLine, ControlCharactersAndSeparatorsBecomeSpaces) {
    const struct {
        std::string text, line;
    } cases[] = {
        {"Plain title", "Plain title"},
        {"First\r\nSecond", "First Second"},  // one line end, one space
        {"a\nb\rc\td\x0b" "e\x0c" "f", "a b c d e f"},
        {std::string("nul\0here", 8), "nul here"},
        {"del\x7f" "c1\u0085nel\u009f", "del c1 nel "},
        {"line\u2028para\u2029end", "line para end"},
        {"\r\r\n\n", "   "},
        // Not controls: a no-break space, an e with its accent, the separators' neighbours.
        {"a\u00a0b\u00e9\u2027\u202a\u202c", "a\u00a0b\u00e9\u2027\u202a\u202c"},
        {"cut \xC2", "cut \xC2"},  // bytes that are not UTF-8 pass through
        {"\xE2\x80", "\xE2\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(one_line(c.text), c.line) << c.text;
}

TEST(Isolated, NonAsciiTextsAreIsolatedWithTheirOwnIsolatesBalanced) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"", ""},
        {"Plain ASCII, (c) 2024 [live]", "Plain ASCII, (c) 2024 [live]"},
        {"Caf\u00e9", fsi + "Caf\u00e9" + pdi},
        {"\u05e9\u05dc\u05d5\u05dd", fsi + "\u05e9\u05dc\u05d5\u05dd" + pdi},
        {"abc" + rlo + "def", fsi + "abc" + rlo + "def" + pdi},  // the pop ends the override too
        {lri + "open", fsi + lri + "open" + pdi + pdi},
        {"a" + pdi + rlo + "b", fsi + "a" + rlo + "b" + pdi},  // a stray pop would close ours
        {lri + "x" + pdi + pdi + "y", fsi + lri + "x" + pdi + "y" + pdi},
        {"\xFF" "bad", fsi + "\xFF" "bad" + pdi},
    };
    for (const auto& c : cases) EXPECT_EQ(isolated(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace vesnel
