#pragma once
// UTF-8 checks on raw bytes (paths, arguments and tags need not be text).

#include <cstddef>
#include <string>
#include <string_view>

namespace vesnel {

// Whether `bytes` is well-formed UTF-8: no overlong forms, surrogates, values past U+10FFFF or
// sequences cut short.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The first `max_chars` characters (code points) of the well-formed UTF-8 `text`: all of it
// when it has no more, else cut before the character after them.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

}  // namespace vesnel
