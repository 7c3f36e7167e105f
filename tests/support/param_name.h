#pragma once
// Names of parameterised test cases: ctest lists them, so a case is named by what it is (its
// file or its own name), never by its bytes.

#include <string>
#include <string_view>

namespace vesnel::testing {

// `text` as a test name: every character that is not a letter or a digit becomes '_'.
inline std::string param_name(std::string_view text) {
    std::string name;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += plain ? c : '_';
    }
    return name;
}

}  // namespace vesnel::testing
