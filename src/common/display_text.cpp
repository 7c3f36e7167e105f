/*
 * Prepares text for showing on one line. one_line replaces each ASCII control character, each C1
 * control and each Unicode line or paragraph separator with a single space. isolated wraps
 * non-ASCII text in a first-strong isolate and its closing pop, balancing the isolate marks inside
 * the text so that its direction cannot reach the surrounding text.
 */
#include "common/display_text.h"

#include <algorithm>
#include <cstddef>

namespace vesnel {
namespace {

// U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR, both E2 80 A8/A9.
bool is_separator(std::string_view s, std::size_t i) {
    return i + 2 < s.size() && s[i] == '\xE2' && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9');
}

// U+0080 to U+009F, C2 80 to C2 9F.
bool is_c1(std::string_view s, std::size_t i) {
    return i + 1 < s.size() && s[i] == '\xC2' && static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
           static_cast<unsigned char>(s[i + 1]) >= 0x80;
}

constexpr std::string_view first_strong_isolate = "\xE2\x81\xA8";   // U+2068
constexpr std::string_view pop_directional_isolate = "\xE2\x81\xA9";  // U+2069

// U+2066 LEFT-TO-RIGHT ISOLATE, U+2067 RIGHT-TO-LEFT ISOLATE, U+2068 FIRST STRONG ISOLATE.
bool opens_isolate(std::string_view s, std::size_t i) {
    return i + 2 < s.size() && s[i] == '\xE2' && s[i + 1] == '\x81' && s[i + 2] >= '\xA6' && s[i + 2] <= '\xA8';
}

bool pops_isolate(std::string_view s, std::size_t i) { return s.substr(i, 3) == pop_directional_isolate; }

}  // namespace

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            // CR LF becomes one space: "a\r\nb" gives "a b".
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += ' ';
        } else if (is_c1(text, i)) {
            out += ' ';
            // Skips the second byte, so the two-byte sequence becomes one space.
            i += 1;
        } else if (is_separator(text, i)) {
            out += ' ';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string isolated(std::string_view text) {
    // Text of ASCII bytes only holds no isolate marks and is returned as it is, without the
    // wrapper.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(text);
    }
    std::string out(first_strong_isolate);
    out.reserve(text.size() + 2 * first_strong_isolate.size());
    std::size_t open = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (opens_isolate(text, i)) {
            ++open;
        } else if (pops_isolate(text, i)) {
            // One with nothing of the text's own to close would close ours.
            if (open == 0) {
                // An unmatched pop is dropped by skipping all three of its bytes.
                i += 2;
                continue;
            }
            --open;
        }
        // Copies byte by byte; the other two bytes of an opening mark are copied on the following
        // passes, as they never start with E2.
        out += text[i];
    }
    // Closes each isolate the text left open, then ours: "x", RLI, "y" gains two pops.
    for (; open > 0; --open) out += pop_directional_isolate;
    out += pop_directional_isolate;
    return out;
}

}  // namespace vesnel
