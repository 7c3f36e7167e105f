#include "library/name_order.h"

#include <cstddef>
#include <cstdint>

#include <QChar>

namespace vesnel::library {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Past every code point, in the order of the bytes that form no UTF-8.
constexpr char32_t kStrayByte = 0x110000;

// The code point at `at`, which moves past it; a byte that starts no well-formed sequence
// stands alone.
char32_t next_code_point(std::string_view s, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80) {
        ++at;
        return b0;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, value = b0 & 0x1F, least = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, value = b0 & 0x0F, least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, value = b0 & 0x07, least = 0x10000;
    }
    bool ok = length != 0 && at + length <= s.size();
    for (std::size_t i = 1; ok && i < length; ++i) {
        ok = (byte(at + i) & 0xC0) == 0x80;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    ok = ok && value >= least && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
    if (!ok) {
        ++at;
        return kStrayByte + b0;
    }
    at += length;
    return value;
}

char32_t folded(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    if (c >= kStrayByte) return c;
    return QChar::toCaseFolded(c);
}

// The digit run of `s` at `at`, without its leading zeros (one zero is kept for a run of
// zeros); `at` moves past the run.
std::string_view digit_run(std::string_view s, std::size_t& at) {
    std::size_t begin = at;
    while (at < s.size() && is_digit(s[at])) ++at;
    while (begin + 1 < at && s[begin] == '0') ++begin;
    return s.substr(begin, at - begin);
}

}  // namespace

int compare_names(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            const std::string_view x = digit_run(a, i);
            const std::string_view y = digit_run(b, j);
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (const int c = x.compare(y); c != 0) return c;
            continue;
        }
        const char32_t x = folded(next_code_point(a, i));
        const char32_t y = folded(next_code_point(b, j));
        if (x != y) return x < y ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool name_before(std::string_view a, std::string_view b) {
    const int c = compare_names(a, b);
    return c != 0 ? c < 0 : a < b;
}

}  // namespace vesnel::library
