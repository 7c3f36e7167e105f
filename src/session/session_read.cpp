// Reading session.toml: all or nothing, never fatal.

#include <fcntl.h>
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

#include "common/os_error.h"
#include "common/utf8.h"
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

// "TOML parse error at line L, column C", the line itself, a marker under the offending
// part and the reason.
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

    // Columns count characters; a tab is kept so that the marker lines up under it.
    std::string marker;
    std::size_t characters = 0;
    for (char c : line) {
        if (characters + 1 >= column) break;
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
        marker += c == '\t' ? '\t' : ' ';
        ++characters;
    }
    while (characters + 1 < column) marker += ' ', ++characters;
    std::size_t width = 1;
    if (where.end.line == where.begin.line && where.end.column > where.begin.column) {
        width = static_cast<std::size_t>(where.end.column - where.begin.column);
    }
    marker.append(width, '^');

    std::string out = "TOML parse error at line " + std::to_string(line_number) + ", column " +
                      std::to_string(column) + "\n";
    out.append(line).append("\n").append(marker).append("\n").append(reason);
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

Read<std::vector<std::filesystem::path>> read_queue(const toml::node& node) {
    const auto* array = node.as_array();
    if (!array) return type_error(node, "queue", "an array of strings");
    std::vector<std::filesystem::path> paths;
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

LoadedSession unreadable(std::string notice) {
    LoadedSession loaded;
    loaded.notice = std::move(notice);
    loaded.unreadable = true;
    return loaded;
}

// The whole file, or the OS error number.
std::variant<std::string, int> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

LoadedSession load_session(const std::filesystem::path& session_path) {
    auto file = read_file(session_path);
    if (const int* error = std::get_if<int>(&file)) {
        // ENOTDIR: a file stands where a folder of the path should be, so that folder is missing.
        if (*error == ENOENT || *error == ENOTDIR) return {};
        return unreadable("Could not read session: " + os_error_text(*error));
    }
    std::string_view text = std::get<std::string>(file);
    if (!is_valid_utf8(text)) return unreadable("Could not read session: stream did not contain valid UTF-8");
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return unreadable("Could not restore session: " + parse_error_text(text, e.source(), e.description()));
    }
    Read<Session> read = read_session(table);
    if (const auto* refused = std::get_if<ReadError>(&read)) {
        return unreadable("Could not restore session: " + parse_error_text(text, refused->where, refused->reason));
    }

    LoadedSession loaded;
    loaded.session = std::move(std::get<Session>(read));
    Session& s = loaded.session;
    if (!std::isfinite(s.position)) s.position = 0.0;
    if (!std::isfinite(s.width)) s.width = engine::kDefaultWidth;
    if (!std::isfinite(s.height)) s.height = engine::kDefaultHeight;
    return loaded;
}

}  // namespace vesnel::session
