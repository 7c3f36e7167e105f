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
    std::vector<std::string> paths;  // empty when only measured
    std::size_t count = 0;
    std::size_t end = 0;  // where the rest of the text starts, just past the line's line feed
};

// The paths of a first line in the writer's own form: "queue = [", the strings separated by
// ", ", "]" and a line feed, each string a basic string (its escapes \b \t \n \f \r \" \\ and
// \u of an ASCII value) or a literal string, on one line. None for anything else, valid TOML
// or not: the TOML reader then reads the whole text.
std::optional<QueueLine> scan_queue_line(std::string_view text);

// The same check, counting the paths without making them.
std::optional<QueueLine> measure_queue_line(std::string_view text);

// A queue line that measured well, kept as text until its paths are wanted: making 100,000
// strings is the costly part, and a restore needs each only when its turn comes.
class QueueText {
public:
    QueueText(std::string text, std::size_t count);  // `text` starts with the line
    // The paths as views into the text, each unescaped where it stands: no string is made.
    // Asked once: the text is no longer the line after it.
    std::vector<std::string_view> paths_in_place();

private:
    std::string text_;
    std::size_t count_;
};

}  // namespace vesnel::session
