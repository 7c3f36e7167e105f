#pragma once
// UTF-8 checks on raw bytes (paths, arguments and tags need not be text).

#include <string>
#include <string_view>

namespace vesnel {

// Whether `bytes` is well-formed UTF-8: no overlong forms, surrogates, values past U+10FFFF or
// sequences cut short.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace vesnel
