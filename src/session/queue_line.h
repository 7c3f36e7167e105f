#pragma once
// The queue line of session.toml read without the TOML reader. A long session is almost all
// one line of strings, and the general reader spends most of a start on it; the line as this
// program writes it is simple enough to read exactly by hand.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesnel::session {

struct QueueLine {
    std::vector<std::string> paths;
    std::size_t end = 0;  // where the rest of the text starts, just past the line's line feed
};

// The paths of a first line in the writer's own form: "queue = [", the strings separated by
// ", ", "]" and a line feed, each string a basic string (its escapes \b \t \n \f \r \" \\ and
// \u of an ASCII value) or a literal string, on one line. None for anything else, valid TOML
// or not: the TOML reader then reads the whole text.
std::optional<QueueLine> scan_queue_line(std::string_view text);

}  // namespace vesnel::session
