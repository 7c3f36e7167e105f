// Writing session.toml: the fixed text form and the replace-through-a-temporary-file save.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// Tells whoever waits for the engine that the save got a step further.
void step(ProgressCount* progress) {
    if (progress != nullptr) progress->step();
}

// The most one write hands the system: a long queue's text on a slow disk is written in steps
// that each count as progress, not in one call that may take many seconds.
constexpr std::size_t kWriteStep = std::size_t{1} << 20;

Result<void> write_all(int fd, std::string_view text, ProgressCount* progress) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), std::min(text.size(), kWriteStep));
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(written));
        step(progress);
    }
    return {};
}

// From this length on the queue's text is written past the page cache: copying a long queue
// into fresh cache pages, and freeing the old file's, on every save costs more CPU than
// playing does.
constexpr std::size_t kDirectMinBytes = std::size_t{1} << 20;

// The alignment of the buffer that holds the queue's text: whole pages.
std::size_t text_alignment() {
    static const std::size_t alignment = std::max<std::size_t>(4096, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
    return alignment;
}

// The length unit of direct writes to `fd`'s file from a buffer aligned to text_alignment();
// 0 when it cannot take them. Whole pages at least, so that the tail written through the
// cache shares no page with what went past it.
std::size_t direct_unit(int fd) {
    std::size_t offset_alignment = 4096;
    std::size_t memory_alignment = 4096;
    struct statx about{};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &about) == 0 && (about.stx_mask & STATX_DIOALIGN) != 0) {
        if (about.stx_dio_offset_align == 0) return 0;  // told plainly: no direct I/O here
        offset_alignment = about.stx_dio_offset_align;
        memory_alignment = about.stx_dio_mem_align;
    }
    if (!std::has_single_bit(offset_alignment) || memory_alignment > text_alignment()) return 0;
    return std::max(offset_alignment, text_alignment());
}

bool set_direct(int fd, bool direct) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, direct ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

// Writes the start of `text` (a whole number of `unit`s) with the file in direct mode, up to
// where the file system refuses (EINVAL, or a short write that leaves the rest unaligned):
// how far it got. Any other error is a real one.
Result<std::size_t> write_direct(int fd, std::string_view text, std::size_t unit, ProgressCount* progress) {
    const std::size_t most = std::max(unit, kWriteStep / unit * unit);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, std::min(text.size() - done, most));
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EINVAL) break;
            return fail(os_error_text(errno));
        }
        done += static_cast<std::size_t>(written);
        step(progress);
        if (written == 0 || done % unit != 0) break;
    }
    return done;
}

// Creates or truncates `path`, writes `bulk` and then `rest`, and flushes them to the disk. A
// long bulk in whole pages goes past the page cache as far as the file system lets it;
// whatever it refuses is written through the cache, so the bytes are the same either way.
// Every write and the flush are a step of `progress`.
Result<void> write_synced(const std::filesystem::path& path, std::string_view bulk, std::string_view rest,
                          ProgressCount* progress) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(os_error_text(errno));
    Result<void> result = [&]() -> Result<void> {
        const bool aligned = reinterpret_cast<std::uintptr_t>(bulk.data()) % text_alignment() == 0;
        const std::size_t unit = bulk.size() >= kDirectMinBytes && aligned ? direct_unit(fd) : 0;
        if (unit != 0 && set_direct(fd, true)) {
            Result<std::size_t> direct = write_direct(fd, bulk.substr(0, bulk.size() / unit * unit), unit, progress);
            if (!direct) return fail(direct.error());
            if (!set_direct(fd, false)) return fail(os_error_text(errno));
            bulk.remove_prefix(*direct);
        }
        if (Result<void> written = write_all(fd, bulk, progress); !written) return written;
        return write_all(fd, rest, progress);
    }();
    if (result && ::fsync(fd) != 0) result = fail(os_error_text(errno));
    step(progress);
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

// Where a save writes: through a link to a regular file or to a file not yet made, so that a
// session kept elsewhere (a dotfiles folder) stays linked and current; otherwise the path
// itself, so that a link to a FIFO, a device or a folder is replaced, never written through.
std::filesystem::path save_target(const std::filesystem::path& session_path) {
    constexpr int kMaxLinks = 40;  // as the kernel allows
    std::filesystem::path path = session_path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
        if (status.type() == std::filesystem::file_type::not_found) return hops > 0 ? path : session_path;
        if (error) return session_path;
        if (status.type() == std::filesystem::file_type::regular) return path;
        if (status.type() != std::filesystem::file_type::symlink) return session_path;
        std::filesystem::path next = std::filesystem::read_symlink(path, error);
        if (error) return session_path;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return session_path;
}

// The n-th name for a kept unreadable file: session-unreadable.toml, session-unreadable-2.toml...
std::filesystem::path kept_name(const std::filesystem::path& target, int n) {
    std::string name = target.stem().string() + "-unreadable";
    if (n > 1) name += "-" + std::to_string(n);
    return target.parent_path() / (name + target.extension().string());
}

// Renames without replacing anything at `to`: 0, EEXIST when a file stands there, or the error.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace rename: check, then rename.
    struct stat existing;
    if (::lstat(to.c_str(), &existing) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Moves the file found unreadable at start to the first free kept name, never replacing one.
// Nothing is moved when another file stands there by now (another instance kept it aside and
// saved): the one found is not there to lose.
Result<void> keep_aside(const std::filesystem::path& target, const std::optional<FileIdentity>& found) {
    const std::optional<FileIdentity> now = identify_file(target);
    if (!now) return {};
    if (found && *now != *found) return {};
    constexpr int kMaxKeptNames = 1000;
    for (int n = 1; n <= kMaxKeptNames; ++n) {
        const std::filesystem::path kept = kept_name(target, n);
        const int error = rename_no_replace(target, kept);
        if (error == EEXIST) continue;
        if (error == ENOENT) return {};  // another instance has just kept it aside
        if (error != 0) return fail(os_error_text(error));
        // Another instance may have saved between the check and the move: that fresh file is
        // no one's to keep, so it goes back, to be replaced like any readable one.
        if (found && identify_file(kept) != found) (void)rename_no_replace(kept, target);
        return {};
    }
    return fail(os_error_text(EEXIST));
}

// The process id in the name of a save's temporary file beside `target` ("session.4242.tmp"
// for session.toml), or 0 when `name` is no such name.
pid_t temporary_owner(std::string_view name, const std::filesystem::path& target) {
    const std::string stem = target.stem().string() + ".";
    constexpr std::string_view kTail = ".tmp";
    if (name.size() <= stem.size() + kTail.size() || !name.starts_with(stem) || !name.ends_with(kTail)) return 0;
    const std::string_view digits = name.substr(stem.size(), name.size() - stem.size() - kTail.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return 0;
    return pid;
}

// Removes the temporary files that saves killed before their rename left beside `target`:
// those of processes that are gone. A running process's, ours among them, stays; so does
// anything that is not a plain file.
void remove_stale_temporaries(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::end(it);
         it.increment(error)) {
        const pid_t owner = temporary_owner(it->path().filename().string(), target);
        if (owner == 0 || owner == ::getpid()) continue;
        // EPERM: it runs, as another user's.
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        std::error_code status_error;
        if (!std::filesystem::is_regular_file(it->symlink_status(status_error)) || status_error) continue;
        ::unlink(it->path().c_str());
    }
}

std::string left_out_notice(std::size_t count) {
    return "Left " + std::to_string(count) +
           " file(s) out of the saved session: names that are not valid UTF-8 cannot be saved.";
}

}  // namespace

namespace {

// The "queue = [...]" line, without the names a session file cannot hold (not valid UTF-8);
// their places in `queue` go to `left_out`, in order.
std::string queue_text(const std::vector<std::string>& queue, std::vector<std::size_t>& left_out) {
    std::string out;
    out.reserve(16 + queue.size() * 64);
    out += "queue = [";
    bool first = true;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const std::string& path = queue[i];
        if (!is_valid_utf8(path)) {
            left_out.push_back(i);
            continue;
        }
        if (!first) out += ", ";
        first = false;
        append_string(out, path);
    }
    out += "]\n";
    return out;
}

// `current` moved to the same entry among those written, or none when its own was left out.
std::optional<std::size_t> written_current(std::optional<std::size_t> current,
                                           const std::vector<std::size_t>& left_out) {
    if (!current) return current;
    const auto before = std::lower_bound(left_out.begin(), left_out.end(), *current);
    if (before != left_out.end() && *before == *current) return std::nullopt;
    return *current - static_cast<std::size_t>(before - left_out.begin());
}

// The lines after the queue's.
std::string values_text(const engine::SessionRecord& record, std::optional<std::size_t> current) {
    std::string out;
    if (current) out.append("current = ").append(std::to_string(*current)).append("\n");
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

}  // namespace

Result<std::string> session_text(const engine::SessionRecord& record) {
    std::vector<std::size_t> left_out;
    std::string text = queue_text(record.queue, left_out);
    return text + values_text(record, written_current(record.current, left_out));
}

SessionWriter::SessionWriter(std::optional<UnreadableFile> unreadable, std::shared_ptr<ProgressCount> progress)
    : unreadable_(std::move(unreadable)), progress_(std::move(progress)) {}

Result<engine::SessionSaved> SessionWriter::save(const engine::SessionRecord& record,
                                                 const std::filesystem::path& session_path) {
    const std::filesystem::path folder = session_path.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) return fail(os_error_text(error.value()));
    }

    // The queue's line, the bulk of a long session, only when its paths changed.
    if (!keeps_queue_text(record.queue_revision)) {
        queue_revision_ = 0;  // until the new text is in place
        left_out_.clear();
        const std::string text = queue_text(record.queue, left_out_);
        // The buffer is reused while the queue's length stays about the same.
        if (text.size() > queue_text_capacity_ || text.size() < queue_text_capacity_ / 4) {
            const std::size_t alignment = text_alignment();
            queue_text_.reset();
            queue_text_capacity_ = 0;
            const std::size_t capacity = (text.size() + alignment - 1) / alignment * alignment;
            queue_text_.reset(static_cast<char*>(std::aligned_alloc(alignment, capacity)));
            if (!queue_text_) throw std::bad_alloc();
            queue_text_capacity_ = capacity;
        }
        std::memcpy(queue_text_.get(), text.data(), text.size());
        queue_text_size_ = text.size();
        queue_revision_ = record.queue_revision;
    }
    // A name that cannot be written costs only its own entry: the rest is saved, and the user
    // is told once per new count how many were left out.
    const std::size_t unwritable = left_out_.size();
    std::string notice;
    if (unwritable != reported_unwritable_ && unwritable != 0) notice = left_out_notice(unwritable);
    const std::string values = values_text(record, written_current(record.current, left_out_));

    const std::filesystem::path target = save_target(session_path);
    // Through a link, the file that cannot be written is the link's target: say which.
    const auto through_link = [&](const std::string& error) -> std::string {
        if (target == session_path) return error;
        return "the link " + session_path.string() + " points to " + target.string() +
               ", which cannot be written: " + error;
    };
    if (!stale_removed_) {
        remove_stale_temporaries(target);
        stale_removed_ = true;
    }
    std::filesystem::path temporary = target;
    temporary.replace_extension(std::to_string(::getpid()) + ".tmp");
    if (Result<void> written = write_synced(temporary, {queue_text_.get(), queue_text_size_}, values, progress_.get());
        !written) {
        ::unlink(temporary.c_str());
        if (target != session_path) return fail("Could not save session: " + through_link(written.error()));
        return fail(written.error());
    }

    if (unreadable_) {
        // Move the unreadable file aside rather than overwrite the user's only copy.
        if (Result<void> kept = keep_aside(target, unreadable_->identity); !kept) {
            ::unlink(temporary.c_str());
            return fail("Could not save session: " + kept.error());
        }
        unreadable_.reset();
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return fail("Could not save session: " + through_link(os_error_text(error)));
    }
    step(progress_.get());
    const Result<void> synced = sync_folder(target.parent_path());
    step(progress_.get());
    if (!synced) return fail("Could not save session: " + synced.error());
    reported_unwritable_ = unwritable;
    return engine::SessionSaved{std::move(notice)};
}

}  // namespace vesnel::session
