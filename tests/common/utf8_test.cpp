#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vesnel {
namespace {

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"S\xC3\xB3ng \xE2\x99\xAA \xF0\x9D\x84\x9E", true},
        {std::string("a\0b", 3), true},
        {"\xEF\xBF\xBF", true},          // a noncharacter is still well-formed
        {"\xF4\x8F\xBF\xBF", true},     // U+10FFFF, the last code point
        {"\xF4\x90\x80\x80", false},    // past U+10FFFF
        {"\xED\xA0\x80", false},         // a surrogate
        {"\xC0\xAF", false},              // overlong forms
        {"\xE0\x80\xAF", false},
        {"\xF0\x80\x80\xAF", false},
        {"\xF0\x9F\x8E", false},         // cut short at the end
        {"\x80", false},                 // a continuation byte alone
        {"\xFF", false},
        {"\xF8\x88\x80\x80\x80", false},  // five-byte forms were never UTF-8
    };
    for (const auto& c : cases) {
        std::string shown;
        for (unsigned char b : c.bytes) shown += std::to_string(b) + " ";
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << shown;
        // ASCII around it, read several bytes at a time, changes nothing wherever the case falls.
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after : {0, 1, 7, 8, 9}) {
                const std::string padded = std::string(before, 'a') + c.bytes + std::string(after, 'z');
                EXPECT_EQ(is_valid_utf8(padded), c.valid) << shown << "after " << before << " ASCII bytes";
            }
        }
    }
}

TEST(LossyUtf8, ReplacesEachMaximalIllFormedPart) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"Sóng ♪ 𝄞", "Sóng ♪ 𝄞"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xF0\x9F\x8E", "\xEF\xBF\xBD"},                             // cut-off 4-byte sequence
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},    // a surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
}

TEST(Utf8Prefix, KeepsWholeCharactersUpToTheCount) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string kept;
    } cases[] = {
        {"", 3, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"abc", 0, ""},
        {"\xC3\xB3\xC3\xB3\xC3\xB3", 2, "\xC3\xB3\xC3\xB3"},               // two-byte characters
        {"a\xF0\x9D\x84\x9E" "b", 2, "a\xF0\x9D\x84\x9E"},                  // a four-byte one kept whole
        {"ab\xF0\x9D\x84\x9E", 2, "ab"},                                   // and cut before, never inside
        {"e\xCC\x81\xCC\x81", 3, "e\xCC\x81\xCC\x81"},                       // combining marks count one each
        {"\xE2\x99\xAA\xE2\x99\xAA", 5, "\xE2\x99\xAA\xE2\x99\xAA"},            // fewer characters than bytes
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.max), c.kept) << c.text << " " << c.max;
}

}  // namespace
}  // namespace vesnel
