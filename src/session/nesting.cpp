#include "session/nesting.h"

namespace vesnel::session {
namespace {

// A forgiving TOML scanner that only tracks depth. It never counts less than the reader nests:
// anything that is not a quote, bracket or separator is taken as part of a bare key or value.
class NestingScan {
public:
    NestingScan(std::string_view text, std::size_t limit) : s_(text), limit_(limit) {}

    std::optional<ExcessNesting> run() {
        std::size_t table_depth = 0;  // levels opened by the last table header
        while (!excess_ && i_ < s_.size()) {
            const std::size_t before = i_;
            skip_blank(true);
            if (i_ >= s_.size()) break;
            if (s_[i_] == '[') {
                const bool array_of_tables = at(i_ + 1) == '[';
                i_ += array_of_tables ? 2 : 1;
                std::size_t parts = array_of_tables ? 1 : 0;
                key(0, parts);
                table_depth = parts;
            } else if (s_[i_] != '#') {
                std::size_t parts = 0;
                key(table_depth, parts);
                skip_blank(false);
                if (at(i_) == '=') {
                    ++i_;
                    value(table_depth + parts);
                }
            }
            skip_to_line_end();
            if (i_ == before) ++i_;  // always move on, whatever the bytes
        }
        return excess_;
    }

private:
    char at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }
    bool starts(std::string_view token) const { return s_.substr(i_, token.size()) == token; }

    void skip_blank(bool newlines) {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\r' || (newlines && c == '\n')) {
                ++i_;
            } else if (newlines && c == '#') {
                skip_to_line_end();
            } else {
                break;
            }
        }
    }

    void skip_to_line_end() {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
    }

    bool deeper_than_limit(std::size_t depth, std::size_t start, std::size_t length) {
        if (depth <= limit_) return false;
        excess_ = ExcessNesting{start, length == 0 ? 1 : length};
        return true;
    }

    // One quoted string from its opening quote; `multi_line` strings may span lines.
    void string(char quote, bool multi_line) {
        const bool escapes = quote == '"';
        i_ += multi_line ? 3 : 1;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (escapes && c == '\\') {
                i_ += 2;
            } else if (c == quote && (!multi_line || (at(i_ + 1) == quote && at(i_ + 2) == quote))) {
                i_ += multi_line ? 3 : 1;
                // A multi-line string may end in up to two more quotes of its own.
                while (multi_line && at(i_) == quote) ++i_;
                return;
            } else if (c == '\n' && !multi_line) {
                return;
            } else {
                ++i_;
            }
        }
    }

    // A dotted key below `depth` levels; `parts` counts on from its value.
    void key(std::size_t depth, std::size_t& parts) {
        for (;;) {
            skip_blank(false);
            const std::size_t start = i_;
            const char c = at(i_);
            if (c == '"' || c == '\'') {
                string(c, false);
            } else {
                while (i_ < s_.size() && !is_separator(s_[i_])) ++i_;
                if (i_ == start) return;
            }
            ++parts;
            if (deeper_than_limit(depth + parts, start, i_ - start)) return;
            skip_blank(false);
            if (at(i_) != '.') return;
            ++i_;
        }
    }

    static bool is_separator(char c) {
        switch (c) {
            case ' ': case '\t': case '\r': case '\n': case '.': case '=': case '[': case ']':
            case '{': case '}': case ',': case '#': case '"': case '\'':
                return true;
            default:
                return false;
        }
    }

    // The items of an array or inline table, from its opening bracket to `closing`. An item
    // that reads nothing, or says it is no item, ends the scan of the container: the reader
    // will say what is wrong there.
    template <class Item>
    void items(char closing, Item item) {
        ++i_;
        while (!excess_ && i_ < s_.size()) {
            skip_blank(true);
            const char d = at(i_);
            if (d == closing) {
                ++i_;
                return;
            }
            if (d == ',') {
                ++i_;
                continue;
            }
            const std::size_t before = i_;
            if (!item() || i_ == before) return;
        }
    }

    // One value whose container is `depth` levels down.
    void value(std::size_t depth) {
        skip_blank(false);
        const char c = at(i_);
        if (c == '"' || c == '\'') {
            string(c, starts(c == '"' ? "\"\"\"" : "'''"));
        } else if (c == '[') {
            if (deeper_than_limit(depth + 1, i_, 1)) return;
            items(']', [&] {
                value(depth + 1);
                return true;
            });
        } else if (c == '{') {
            if (deeper_than_limit(depth + 1, i_, 1)) return;
            items('}', [&] {
                std::size_t parts = 0;
                key(depth + 1, parts);
                skip_blank(false);
                if (excess_ || at(i_) != '=') return false;
                ++i_;
                value(depth + 1 + parts);
                return true;
            });
        } else {
            // A number, date, boolean or stray bytes: up to the next separator of a container.
            while (i_ < s_.size()) {
                const char d = s_[i_];
                if (d == ',' || d == ']' || d == '}' || d == '\n' || d == '#' || d == '[' || d == '{') break;
                ++i_;
            }
        }
    }

    std::string_view s_;
    std::size_t limit_;
    std::size_t i_ = 0;
    std::optional<ExcessNesting> excess_;
};

}  // namespace

std::optional<ExcessNesting> find_excess_nesting(std::string_view text, std::size_t limit) {
    return NestingScan(text, limit).run();
}

}  // namespace vesnel::session
