// Reading session.toml: all or nothing, never fatal.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "common/defaults.h"
#include "common/os_error.h"
#include "common/utf8.h"
#include "session/nesting.h"
#include "session/queue_line.h"
#include "session/read_text.h"
#include "session/session.h"

namespace vesnel::session {
namespace {

using engine::RepeatMode;

// A refused value: where it is and why.
struct ReadError {
    toml::source_region where;
    std::string reason;
};

template <class T>
using Read = std::variant<T, ReadError>;

// A session has only top-level keys and the one-entry repeat table; anything nested this deep
// is refused before the TOML reader, whose recursion it could overflow on any thread's stack.
constexpr std::size_t kMaxNesting = 32;

// A long line is quoted only around the error, this many characters on either side, so that a
// one-line file of megabytes does not become a notice of megabytes.
constexpr std::size_t kQuoteContext = 60;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// "TOML parse error at line L, column C", the line itself (around the error when it is long),
// a marker under the offending part and the reason.
std::string parse_error_text(std::string_view text, const toml::source_region& where,
                             std::string_view reason) {
    const auto line_number = static_cast<std::size_t>(where.begin.line);
    const auto column = static_cast<std::size_t>(where.begin.column);

    std::string_view line;
    std::string_view rest = text;
    for (std::size_t n = 1; n <= line_number; ++n) {
        const std::size_t end = rest.find('\n');
        line = rest.substr(0, end);
        if (end == std::string_view::npos) {
            if (n < line_number) line = {};
            break;
        }
        rest.remove_prefix(end + 1);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // Columns count characters. Quote from `first` to `last` (characters, end excluded).
    const std::size_t at = column > 0 ? column - 1 : 0;
    const std::size_t first = at > kQuoteContext ? at - kQuoteContext : 0;
    const std::size_t last = at + kQuoteContext;
    std::size_t first_byte = first == 0 ? 0 : line.size();
    std::size_t last_byte = line.size();
    for (std::size_t b = 0, characters = 0; b < line.size(); ++b) {
        if (is_continuation(line[b])) continue;
        if (characters == first) first_byte = b;
        if (characters == last) {
            last_byte = b;
            break;
        }
        ++characters;
    }
    const std::string_view quoted = line.substr(first_byte, last_byte - first_byte);
    const bool clipped_front = first_byte > 0;
    const bool clipped_back = last_byte < line.size();

    // A tab is kept so that the marker lines up under it.
    std::string marker = clipped_front ? " " : "";
    std::size_t characters = first;
    for (char c : quoted) {
        if (characters >= at) break;
        if (is_continuation(c)) continue;
        marker += c == '\t' ? '\t' : ' ';
        ++characters;
    }
    while (characters < at) marker += ' ', ++characters;
    std::size_t width = 1;
    if (where.end.line == where.begin.line && where.end.column > where.begin.column) {
        width = static_cast<std::size_t>(where.end.column - where.begin.column);
    }
    marker.append(std::min(width, kQuoteContext), '^');

    std::string out = "TOML parse error at line " + std::to_string(line_number) + ", column " +
                      std::to_string(column) + "\n";
    if (clipped_front) out += "\u2026";
    out.append(quoted);
    if (clipped_back) out += "\u2026";
    out.append("\n").append(marker).append("\n").append(reason);
    return out;
}

ReadError type_error(const toml::node& node, std::string_view key, std::string_view expected) {
    return {node.source(), "invalid value for `" + std::string(key) + "`: expected " + std::string(expected)};
}

// Nearest 32-bit float, infinite beyond the range (the plain cast is undefined there).
float narrow(double value) {
    constexpr double max = std::numeric_limits<float>::max();
    // Halfway between the largest float and 2^128: from here on the nearest value is infinity.
    constexpr double overflow = 340282356779733661637539395458142568448.0;
    if (std::isfinite(value) && std::fabs(value) > max) {
        const float limit = std::fabs(value) >= overflow ? std::numeric_limits<float>::infinity()
                                                          : std::numeric_limits<float>::max();
        return value < 0 ? -limit : limit;
    }
    return static_cast<float>(value);
}

Read<double> read_f64(const toml::node& node, std::string_view key) {
    if (const auto* f = node.as_floating_point()) return f->get();
    if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
    return type_error(node, key, "a float or an integer");
}

Read<float> read_f32(const toml::node& node, std::string_view key) {
    if (const auto* f = node.as_floating_point()) return narrow(f->get());
    if (const auto* i = node.as_integer()) return static_cast<float>(i->get());
    return type_error(node, key, "a float or an integer");
}

Read<bool> read_bool(const toml::node& node, std::string_view key) {
    if (const auto* b = node.as_boolean()) return b->get();
    return type_error(node, key, "a boolean");
}

Read<std::size_t> read_index(const toml::node& node, std::string_view key) {
    const auto* i = node.as_integer();
    if (!i || i->get() < 0) return type_error(node, key, "a non-negative integer");
    return static_cast<std::size_t>(i->get());
}

Read<std::vector<std::string>> read_queue(const toml::node& node) {
    const auto* array = node.as_array();
    if (!array) return type_error(node, "queue", "an array of strings");
    std::vector<std::string> paths;
    paths.reserve(array->size());
    for (const toml::node& element : *array) {
        const auto* text = element.as_string();
        if (!text) return type_error(element, "queue", "a string");
        paths.emplace_back(text->get());
    }
    return paths;
}

std::optional<RepeatMode> match_repeat_name(std::string_view name) {
    if (name == "off") return RepeatMode::Off;
    if (name == "all") return RepeatMode::All;
    if (name == "one") return RepeatMode::One;
    return std::nullopt;
}

constexpr std::string_view repeat_names = "\"off\", \"all\" or \"one\"";

// The one-entry table form: { all = {} } or [repeat] all = [].
Read<RepeatMode> read_repeat_table(const toml::table& table) {
    if (table.size() == 1) {
        const auto entry = *table.cbegin();
        const toml::key& name = entry.first;
        const toml::node& value = entry.second;
        const auto mode = match_repeat_name(name.str());
        const bool empty = (value.is_table() && value.as_table()->empty()) ||
                           (value.is_array() && value.as_array()->empty());
        if (mode && empty) return *mode;
        if (!mode) return ReadError{name.source(), "unknown repeat mode `" + std::string(name.str()) +
                                                       "`, expected " + std::string(repeat_names)};
        return type_error(value, "repeat", "an empty table or an empty array");
    }
    return type_error(table, "repeat", "a table with exactly one entry " + std::string(repeat_names));
}

Read<RepeatMode> read_repeat(const toml::node& node) {
    if (const auto* name = node.as_string()) {
        if (const auto mode = match_repeat_name(name->get())) return *mode;
        return ReadError{node.source(), "unknown repeat mode `" + name->get() + "`, expected " +
                                            std::string(repeat_names)};
    }
    if (const auto* table = node.as_table()) return read_repeat_table(*table);
    return type_error(node, "repeat", std::string(repeat_names) + " or a one-entry table");
}

// Stores a read value, or keeps the first error.
template <class T, class U>
bool take(Read<T> read, U& into, std::optional<ReadError>& error) {
    if (auto* refused = std::get_if<ReadError>(&read)) {
        error = std::move(*refused);
        return false;
    }
    into = std::move(std::get<T>(read));
    return true;
}

// Maps the top-level table to a Session key by key; the first bad value in the document
// refuses the whole file.
Read<Session> read_session(const toml::table& table) {
    std::vector<std::pair<std::string_view, const toml::node*>> entries;
    for (const auto& [key, value] : table) entries.emplace_back(key.str(), &value);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.second->source().begin;
        const auto& pb = b.second->source().begin;
        return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
    });

    Session session;
    std::optional<ReadError> error;
    for (const auto& [key, node] : entries) {
        const toml::node& n = *node;
        bool ok = true;
        if (key == "queue") ok = take(read_queue(n), session.queue, error);
        else if (key == "current") ok = take(read_index(n, key), session.current, error);
        else if (key == "position") ok = take(read_f64(n, key), session.position, error);
        else if (key == "volume") ok = take(read_f32(n, key), session.volume, error);
        else if (key == "muted") ok = take(read_bool(n, key), session.muted, error);
        else if (key == "shuffle") ok = take(read_bool(n, key), session.shuffle, error);
        else if (key == "repeat") ok = take(read_repeat(n), session.repeat, error);
        else if (key == "width") ok = take(read_f32(n, key), session.width, error);
        else if (key == "height") ok = take(read_f32(n, key), session.height, error);
        else if (key == "dark_mode") ok = take(read_bool(n, key), session.dark_mode, error);
        else if (key == "compact") ok = take(read_bool(n, key), session.compact, error);
        else if (key == "pinned") ok = take(read_bool(n, key), session.pinned, error);
        else if (key == "auto_float") ok = take(read_bool(n, key), session.auto_float, error);
        if (!ok) return std::move(*error);
    }
    return session;
}

LoadedSession unreadable(std::optional<FileIdentity> identity, std::string notice) {
    LoadedSession loaded;
    loaded.notice = std::move(notice);
    loaded.unreadable = UnreadableFile{identity};
    return loaded;
}

FileIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

struct FileRead {
    std::string bytes;
    FileIdentity identity;
};

struct FileRefused {
    int error = 0;
    std::optional<FileIdentity> identity;
};

// The whole file when it is a regular file of at most kMaxSessionBytes. Anything else is
// refused before it is opened: reading a FIFO waits for a writer, a device may never end, and
// merely opening some devices acts on them. The reason is the system's error for it.
std::variant<FileRead, FileRefused> read_file(const std::filesystem::path& path) {
    struct stat found;
    if (::stat(path.c_str(), &found) != 0) {
        const int error = errno;
        return FileRefused{error, identify_file(path)};
    }
    if (!S_ISREG(found.st_mode)) return FileRefused{S_ISDIR(found.st_mode) ? EISDIR : ENOTSUP, identity_of(found)};
    if (found.st_size > kMaxSessionBytes) return FileRefused{EFBIG, identity_of(found)};

    // Non-blocking, should a FIFO take the file's place between the check and the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        return FileRefused{error, identity_of(found)};
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return FileRefused{ENOTSUP, identity_of(found)};
    }
    FileRead file{{}, identity_of(opened)};
    file.bytes.reserve(static_cast<std::size_t>(std::min<std::int64_t>(opened.st_size, kMaxSessionBytes)));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return FileRefused{error, file.identity};
        }
        if (got == 0) break;
        file.bytes.append(buffer, static_cast<std::size_t>(got));
        // A file that grows while it is read is bounded all the same.
        if (file.bytes.size() > static_cast<std::size_t>(kMaxSessionBytes)) {
            ::close(fd);
            return FileRefused{EFBIG, file.identity};
        }
    }
    ::close(fd);
    return file;
}

// The line and column (in characters) of a byte range of `text`.
toml::source_region region_of(std::string_view text, std::size_t offset, std::size_t length) {
    const std::size_t line_start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    const std::size_t from = (line_start == std::string_view::npos || offset == 0) ? 0 : line_start + 1;
    auto characters = [&](std::size_t a, std::size_t b) {
        std::size_t count = 0;
        for (std::size_t k = a; k < b && k < text.size(); ++k) count += is_continuation(text[k]) ? 0 : 1;
        return count;
    };
    const auto line = static_cast<toml::source_index>(
        1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
    const auto column = static_cast<toml::source_index>(1 + characters(from, offset));
    toml::source_region region;
    region.begin = {line, column};
    region.end = {line, static_cast<toml::source_index>(column + characters(offset, offset + length))};
    return region;
}

}  // namespace

std::optional<FileIdentity> identify_file(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 || ::lstat(path.c_str(), &st) == 0) return identity_of(st);
    return std::nullopt;
}

namespace {

// The TOML reader over the whole text (after its byte-order mark), with every notice it gives.
LoadedSession read_whole(std::string_view text, const FileIdentity& identity) {
    if (const auto excess = find_excess_nesting(text, kMaxNesting)) {
        return unreadable(identity, "Could not restore session: " +
                                        parse_error_text(text, region_of(text, excess->offset, excess->length),
                                                         "nested deeper than " + std::to_string(kMaxNesting) +
                                                             " levels"));
    }
    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return unreadable(identity, "Could not restore session: " + parse_error_text(text, e.source(), e.description()));
    }
    Read<Session> read = read_session(table);
    if (const auto* refused = std::get_if<ReadError>(&read)) {
        return unreadable(identity, "Could not restore session: " + parse_error_text(text, refused->where, refused->reason));
    }
    LoadedSession loaded;
    loaded.session = std::move(std::get<Session>(read));
    return loaded;
}

// How the queue line is read: by hand with its paths made, by hand only measured (its paths
// stay in the text), or by the TOML reader with the rest.
enum class LineRead { Make, Measure, None };

// The queue line read by hand and the TOML reader over the rest alone. None whenever the rest
// could read differently on its own (a byte-order mark now at its start, its own `queue`) or
// fails in any way: the whole text is then read again, so that every notice, with its line and
// column, is the one of the whole text.
std::optional<Session> read_scanned(std::string_view text, LineRead how, std::size_t& count) {
    std::optional<QueueLine> line = how == LineRead::Make ? scan_queue_line(text) : measure_queue_line(text);
    if (!line) return std::nullopt;
    const std::string_view rest = text.substr(line->end);
    if (rest.starts_with("\xEF\xBB\xBF") || find_excess_nesting(rest, kMaxNesting)) return std::nullopt;
    toml::table table;
    try {
        table = toml::parse(rest);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    if (table.contains("queue")) return std::nullopt;
    Read<Session> read = read_session(table);
    auto* session = std::get_if<Session>(&read);
    if (!session) return std::nullopt;
    session->queue = std::move(line->paths);
    count = line->count;
    return std::move(*session);
}

struct TextRead {
    LoadedSession loaded;
    std::optional<std::size_t> measured;  // the count of the paths left in the text
};

TextRead read_text(std::string_view bytes, const FileIdentity& identity, LineRead how) {
    if (!is_valid_utf8(bytes)) {
        return {unreadable(identity, "Could not read session: stream did not contain valid UTF-8"), {}};
    }
    // The writer writes no byte-order mark: a file with one is not its own.
    TextRead read;
    std::size_t count = 0;
    std::optional<Session> scanned;
    if (how != LineRead::None) scanned = read_scanned(bytes, how, count);
    if (scanned) {
        read.loaded.session = std::move(*scanned);
        if (how == LineRead::Measure) read.measured = count;
    } else {
        std::string_view text = bytes;
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        read.loaded = read_whole(text, identity);
        if (read.loaded.unreadable) return read;
    }
    Session& s = read.loaded.session;
    if (!std::isfinite(s.position)) s.position = 0.0;
    if (!std::isfinite(s.width)) s.width = kDefaultWindowWidth;
    if (!std::isfinite(s.height)) s.height = kDefaultWindowHeight;
    return read;
}

}  // namespace

LoadedSession read_session_text(std::string_view bytes, const FileIdentity& identity, QueueRead how) {
    return read_text(bytes, identity, how == QueueRead::Scanned ? LineRead::Make : LineRead::None).loaded;
}

LoadedSession load_session(const std::filesystem::path& session_path, QueuePaths paths) {
    auto file = read_file(session_path);
    if (const auto* refused = std::get_if<FileRefused>(&file)) {
        // ENOTDIR: a file stands where a folder of the path should be, so that folder is missing.
        if (refused->error == ENOENT || refused->error == ENOTDIR) return {};
        return unreadable(refused->identity, "Could not read session: " + os_error_text(refused->error));
    }
    FileRead& bytes = std::get<FileRead>(file);
    if (paths == QueuePaths::Now) return read_text(bytes.bytes, bytes.identity, LineRead::Make).loaded;
    TextRead read = read_text(bytes.bytes, bytes.identity, LineRead::Measure);
    if (read.measured) read.loaded.queue_text = std::make_shared<QueueText>(std::move(bytes.bytes), *read.measured);
    return std::move(read.loaded);
}

}  // namespace vesnel::session
