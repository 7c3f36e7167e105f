#pragma once
// How deep a TOML text nests, found before the TOML reader sees it: the reader descends once
// per level of dotted keys, table headers, arrays and inline tables, so a file nested thousands
// deep would exhaust any thread's stack.

#include <cstddef>
#include <optional>
#include <string_view>

namespace vesnel::session {

// Where a text first goes deeper than the limit: the byte range of the key part or bracket.
struct ExcessNesting {
    std::size_t offset = 0;
    std::size_t length = 1;
};

// The first key part or opening bracket below `limit` levels, counting every part of a table
// header or dotted key and every array or inline table. Reads any bytes; stops at the excess,
// so its own recursion is bounded by `limit`. Text that is not valid TOML is measured as far as
// it can be and left for the reader to refuse.
std::optional<ExcessNesting> find_excess_nesting(std::string_view text, std::size_t limit);

}  // namespace vesnel::session
