// Writing session.toml: the fixed text form and the replace-through-a-temporary-file save.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "common/os_error.h"
#include "common/utf8.h"
#include "session/session.h"

namespace vesnel::session {

namespace {

// The shortest text that reads back to the same 64-bit value, never in exponent form.
std::string float_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::array<char, 512> buffer;  // the longest fixed form of a double is about 330 characters
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed).ptr;
    std::string text(buffer.data(), end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; }

std::size_t longest_run(std::string_view text, char quote) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (char c : text) {
        run = c == quote ? run + 1 : 0;
        if (run > longest) longest = run;
    }
    return longest;
}

// Escapes for a basic string; in the multi-line form line feeds stay and a run of double
// quotes is escaped only from its third quote on.
void append_escaped(std::string& out, std::string_view text, bool multi_line) {
    std::size_t quotes = 0;
    for (char c : text) {
        quotes = c == '"' ? quotes + 1 : 0;
        switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += multi_line ? "\n" : "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += (multi_line && quotes < 3) ? "\"" : "\\\""; break;
            default:
                if (is_control(static_cast<unsigned char>(c))) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += code;
                } else {
                    out += c;
                }
        }
    }
}

// A string in the first TOML form that can hold it as plainly as possible.
void append_string(std::string& out, std::string_view text) {
    bool control = false;
    for (char c : text) control = control || is_control(static_cast<unsigned char>(c));
    const bool line_feed = text.find('\n') != std::string_view::npos;
    const bool backslash = text.find('\\') != std::string_view::npos;
    const bool double_quote = text.find('"') != std::string_view::npos;
    const bool single_quote = text.find('\'') != std::string_view::npos;
    // A line feed right after the opening delimiter is dropped by the reader.
    const char* opening_break = line_feed ? "\n" : "";

    if (!double_quote && !control && !line_feed && !backslash) {
        out += '"';
        for (char c : text) {
            if (c == '\t') out += "\\t";
            else out += c;
        }
        out += '"';
    } else if (!control && !line_feed && !single_quote) {
        out += '\'';
        out += text;
        out += '\'';
    } else if (!control && !backslash && longest_run(text, '"') < 3) {
        out += "\"\"\"";
        out += opening_break;
        out += text;
        out += "\"\"\"";
    } else if (!control && longest_run(text, '\'') < 3) {
        out += "'''";
        out += opening_break;
        out += text;
        out += "'''";
    } else if (line_feed) {
        out += "\"\"\"\n";
        append_escaped(out, text, true);
        out += "\"\"\"";
    } else {
        out += '"';
        append_escaped(out, text, false);
        out += '"';
    }
}

void write_bool_field(std::string& out, std::string_view key, bool value) {
    out.append(key).append(" = ").append(value ? "true" : "false").append("\n");
}

void write_float_field(std::string& out, std::string_view key, double value) {
    out.append(key).append(" = ").append(float_text(value)).append("\n");
}

void write_f32_field(std::string& out, std::string_view key, float value) {
    write_float_field(out, key, static_cast<double>(value));
}

void write_repeat(std::string& out, engine::RepeatMode mode) {
    const char* name = mode == engine::RepeatMode::All ? "all" : mode == engine::RepeatMode::One ? "one" : "off";
    out.append("repeat = \"").append(name).append("\"\n");
}

void write_dark_mode(std::string& out, const std::optional<bool>& dark_mode) {
    if (dark_mode) write_bool_field(out, "dark_mode", *dark_mode);
}

Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Creates or truncates `path`, writes `text` and flushes it to the disk.
Result<void> write_synced(const std::filesystem::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(os_error_text(errno));
    Result<void> result = write_all(fd, text);
    if (result && ::fsync(fd) != 0) result = fail(os_error_text(errno));
    if (::close(fd) != 0 && result) result = fail(os_error_text(errno));
    return result;
}

// Makes the rename itself durable.
Result<void> sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    Result<void> result;
    // Some file systems cannot sync a folder at all; that is no reason to warn on every save.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) result = fail(os_error_text(errno));
    ::close(fd);
    return result;
}

}  // namespace

Result<std::string> session_text(const engine::SessionRecord& record) {
    std::string out;
    out.reserve(256 + record.queue.size() * 64);
    out += "queue = [";
    for (std::size_t i = 0; i < record.queue.size(); ++i) {
        const std::string& path = record.queue[i].native();
        if (!is_valid_utf8(path)) return fail("path contains invalid UTF-8 characters");
        if (i > 0) out += ", ";
        append_string(out, path);
    }
    out += "]\n";
    if (record.current) out.append("current = ").append(std::to_string(*record.current)).append("\n");
    write_float_field(out, "position", record.position);
    write_f32_field(out, "volume", record.volume);
    write_bool_field(out, "muted", record.muted);
    write_bool_field(out, "shuffle", record.shuffle);
    write_repeat(out, record.repeat);
    write_f32_field(out, "width", record.width);
    write_f32_field(out, "height", record.height);
    write_dark_mode(out, record.dark_mode);
    write_bool_field(out, "compact", record.compact);
    write_bool_field(out, "pinned", record.pinned);
    write_bool_field(out, "auto_float", record.auto_float);
    return out;
}

SessionWriter::SessionWriter(bool preserve_unreadable) : preserve_unreadable_(preserve_unreadable) {}

Result<void> SessionWriter::save(const engine::SessionRecord& record,
                                 const std::filesystem::path& session_path) {
    const std::filesystem::path folder = session_path.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) return fail(os_error_text(error.value()));
    }

    Result<std::string> text = session_text(record);
    if (!text) return fail(text.error());

    std::filesystem::path temporary = session_path;
    temporary.replace_extension(std::to_string(::getpid()) + ".tmp");
    if (Result<void> written = write_synced(temporary, *text); !written) return written;

    if (preserve_unreadable_) {
        // Move the unreadable file aside rather than overwrite the user's only copy.
        const std::filesystem::path kept = folder / "session-unreadable.toml";
        if (::rename(session_path.c_str(), kept.c_str()) != 0 && errno != ENOENT) {
            return fail("Could not save session: " + os_error_text(errno));
        }
        preserve_unreadable_ = false;
    }
    if (::rename(temporary.c_str(), session_path.c_str()) != 0) {
        return fail("Could not save session: " + os_error_text(errno));
    }
    if (Result<void> synced = sync_folder(folder); !synced) {
        return fail("Could not save session: " + synced.error());
    }
    return {};
}

}  // namespace vesnel::session
