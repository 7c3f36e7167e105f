#include "session/queue_line.h"

#include <cstdint>
#include <cstring>

namespace vesnel::session {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

// Whether one of the eight bytes may end a run of plain string bytes: a control character
// (tab included: it is looked at byte by byte), the quote or `escape`. Never misses one.
bool may_hold_special(std::uint64_t word, char quote, char escape) {
    const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    const auto has_byte = [&](unsigned char b) { return has_zero(word ^ (kOnes * b)); };
    const bool below_space = ((word - kOnes * 0x20) & ~word & kHighs) != 0;
    return below_space || has_byte(0x7F) || has_byte(static_cast<unsigned char>(quote)) ||
           has_byte(static_cast<unsigned char>(escape));
}

// What a one-line TOML string may not hold as it is: the control characters but tab, which
// includes the line feed.
bool is_refused_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Where a scan puts each path: nowhere (a measure), a string of its own, or back into the text
// it is read from (an unescaped path is never longer than its quoted form).
struct Measure {
    void begin(std::size_t) {}
    void append(std::string_view) {}
    void end() {}
};

struct Strings {
    std::vector<std::string>* out;
    void begin(std::size_t) { out->emplace_back(); }
    void append(std::string_view bytes) { out->back().append(bytes); }
    void end() {}
};

struct InPlace {
    char* text;
    std::vector<std::string_view>* out;
    std::size_t from = 0, to = 0;  // the path's bytes so far
    void begin(std::size_t at) { from = to = at; }
    void append(std::string_view bytes) {
        if (bytes.data() != text + to) std::memmove(text + to, bytes.data(), bytes.size());
        to += bytes.size();
    }
    void end() { out->emplace_back(text + from, to - from); }
};

// The line read once into `sink`.
template <class Sink>
class Scan {
public:
    Scan(std::string_view text, Sink sink) : s_(text), sink_(sink) {}

    std::optional<QueueLine> run() {
        constexpr std::string_view opening = "queue = [";
        if (!s_.starts_with(opening)) return std::nullopt;
        i_ = opening.size();
        QueueLine line;
        if (at(i_) != ']') {
            for (;;) {
                const char quote = at(i_);
                sink_.begin(i_ + 1);
                if (quote == '"' ? !basic() : quote == '\'' ? !literal() : true) return std::nullopt;
                sink_.end();
                ++line.count;
                if (at(i_) == ']') break;
                if (at(i_) != ',' || at(i_ + 1) != ' ') return std::nullopt;
                i_ += 2;
            }
        }
        if (at(i_ + 1) != '\n') return std::nullopt;
        line.end = i_ + 2;
        return line;
    }

private:
    char at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }

    // Past whole words of plain bytes; the bytes after are looked at one by one.
    void skip_plain(char quote, char escape) {
        while (i_ + 8 <= s_.size()) {
            std::uint64_t word;
            std::memcpy(&word, s_.data() + i_, 8);
            if (may_hold_special(word, quote, escape)) return;
            i_ += 8;
        }
    }

    // From the opening quote to just past the closing one. An empty string followed by a
    // quote, the opening of a multi-line string, is refused by the caller's separator check.
    bool literal() {
        const std::size_t from = ++i_;
        for (; i_ < s_.size(); ++i_) {
            skip_plain('\'', '\'');
            if (i_ >= s_.size()) break;
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '\'') {
                sink_.append(s_.substr(from, i_ - from));
                ++i_;
                return true;
            }
            if (is_refused_control(c)) return false;
        }
        return false;
    }

    bool basic() {
        std::size_t run = ++i_;  // the start of the bytes not yet copied
        while (i_ < s_.size()) {
            skip_plain('"', '\\');
            if (i_ >= s_.size()) break;
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                sink_.append(s_.substr(run, i_ - run));
                ++i_;
                return true;
            }
            if (c == '\\') {
                sink_.append(s_.substr(run, i_ - run));
                if (!escape()) return false;
                run = i_;
            } else if (is_refused_control(c)) {
                return false;
            } else {
                ++i_;
            }
        }
        return false;
    }

    // The escape at the backslash; \u only for the ASCII values the writer's control characters
    // take, so that no code point needs encoding (or checking) here.
    bool escape() {
        const char e = at(i_ + 1);
        char value = 0;
        switch (e) {
            case 'b': value = '\b'; break;
            case 't': value = '\t'; break;
            case 'n': value = '\n'; break;
            case 'f': value = '\f'; break;
            case 'r': value = '\r'; break;
            case '"': value = '"'; break;
            case '\\': value = '\\'; break;
            case 'u': {
                int code = 0;
                for (std::size_t k = 2; k < 6; ++k) {
                    const int digit = hex_digit(at(i_ + k));
                    if (digit < 0) return false;
                    code = code * 16 + digit;
                }
                if (code >= 0x80) return false;
                value = static_cast<char>(code);
                i_ += 6;
                sink_.append({&value, 1});
                return true;
            }
            default:
                return false;
        }
        i_ += 2;
        sink_.append({&value, 1});
        return true;
    }

    std::string_view s_;
    Sink sink_;
    std::size_t i_ = 0;
};

}  // namespace

std::optional<QueueLine> scan_queue_line(std::string_view text) {
    std::vector<std::string> paths;
    std::optional<QueueLine> line = Scan<Strings>(text, Strings{&paths}).run();
    if (line) line->paths = std::move(paths);
    return line;
}

std::optional<QueueLine> measure_queue_line(std::string_view text) { return Scan<Measure>(text, Measure{}).run(); }

QueueText::QueueText(std::string text, std::size_t count) : text_(std::move(text)), count_(count) {}

std::vector<std::string_view> QueueText::paths_in_place() {
    std::vector<std::string_view> views;
    views.reserve(count_);
    if (!Scan<InPlace>(text_, InPlace{text_.data(), &views}).run()) return {};
    return views;
}

}  // namespace vesnel::session
