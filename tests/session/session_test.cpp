/*
 * Tests the session file from end to end. session_text turns a record into TOML text.
 * SessionWriter::save puts that text on disk through a temporary file named session.<pid>.tmp and
 * a rename. load_session reads the file back into a LoadedSession, with a notice and, for a file
 * it cannot use, that file's identity in unreadable. The groups cover string and float round
 * trips, reading with defaults, repairs and error notices, which file types are read, and failed
 * saves. They also cover names left out, the kept queue text, long queues written past the page
 * cache, keeping an unreadable file aside, links, leftover temporary files and killed saves. Steps
 * that need rlimits, mount namespaces or signals run in a forked child through in_child, which
 * reports back over a pipe.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "same_session.h"
#include "session/session.h"

namespace vesnel::session {
namespace {

namespace fs = std::filesystem;
using engine::RepeatMode;
using engine::SessionRecord;

// These are used both as record values and as expectations. same_float treats any NaN as equal to
// any other.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A fresh folder per test, removed afterwards.
class TempFolder : public ::vesnel::testing::TempDir {
public:
    TempFolder() : ::vesnel::testing::TempDir("vesnel-session") {}
};

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, because the
// stream then yields no characters.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Creates or truncates the file and writes exactly the view's bytes, embedded NULs included.
void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// current stays unset and every other field keeps SessionRecord's default.
SessionRecord record_with_queue(std::vector<std::string> queue) {
    SessionRecord record;
    record.queue = std::move(queue);
    return record;
}

// ---- Round trip ----------------------------------------------------------------------------

struct StringCase {
    const char* name;
    std::string path;
    std::string written;  // the queue line as written
};

// The written column is the queue line the writer chooses. A basic string is the first choice. A
// backslash or double quote leads to a literal string. Both kinds of quote, or a line feed, lead
// to a multi-line string. An escaped basic string is used when neither literal form can hold the
// path, for example one with a control byte or three apostrophes together with a backslash.
TEST(SessionRoundTrip, EveryPathTakesItsStringFormAndReadsBack) {
    // TOML drops a line feed that comes straight after the opening triple quote, so the multi-line
    // forms always begin with one; a path that starts with a line feed then keeps its own. TOML
    // also allows one or two quotes just before the closing three, which is how paths ending in
    // quotes are written without escapes.
    const std::vector<StringCase> cases = {
        {"plain", "/music/a b/é.mp3", R"(queue = ["/music/a b/é.mp3"])"},
        {"tab in a basic string", "/m/a\tb.mp3", R"(queue = ["/m/a\tb.mp3"])"},
        {"C1 and other non-ASCII stay as they are", "/m/\xC2\x85\xE2\x80\xA8.mp3", "queue = [\"/m/\xC2\x85\xE2\x80\xA8.mp3\"]"},
        {"backslash", R"(C:\Music\a.mp3)", R"(queue = ['C:\Music\a.mp3'])"},
        {"double quote", R"(/m/say "hi".mp3)", R"(queue = ['/m/say "hi".mp3'])"},
        {"tab in a literal string", "C:\\a\tb.mp3", "queue = ['C:\\a\tb.mp3']"},
        {"apostrophe and double quotes", R"(/m/don't "x".mp3)", R"(queue = ["""/m/don't "x".mp3"""])"},
        {"ends in two double quotes", R"(/m/it's "")", R"(queue = ["""/m/it's """""])"},
        {"starts with two double quotes", R"(""it's)", R"(queue = ["""""it's"""])"},
        {"line feed, multi-line basic", "/m/a\nb's", "queue = [\"\"\"\n/m/a\nb's\"\"\"]"},
        {"starts with a line feed", "\n/m/x", "queue = [\"\"\"\n\n/m/x\"\"\"]"},
        {"Windows path with an apostrophe", R"(C:\Music\Don't Stop.mp3)", R"(queue = ['''C:\Music\Don't Stop.mp3'''])"},
        {"backslash and three double quotes", R"(C:\a"""b'c)", R"(queue = ['''C:\a"""b'c'''])"},
        {"ends in two apostrophes", R"(C:\x"'')", R"(queue = ['''C:\x"'''''])"},
        {"backslash, line feed and apostrophe", "C:\\a\nb'", "queue = ['''\nC:\\a\nb'''']"},
        {"three apostrophes and a backslash", R"(C:\a'''b"c)", R"(queue = ["C:\\a'''b\"c"])"},
        {"escape set", "\b\t\f\r\\\"", R"(queue = ["\b\t\f\r\\\""])"},
        {"other controls as \\u", std::string("a\x01\x1F\x7F", 4) + std::string(1, '\0'), R"(queue = ["a\u0001\u001F\u007F\u0000"])"},
        {"control and line feed: multi-line escaped", "a\r\nb\"\"\"\"c", "queue = [\"\"\"\na\\r\nb\"\"\\\"\\\"c\"\"\"]"},
        {"multi-line escaped, quotes at the end", "\x01\n\"\"\"", "queue = [\"\"\"\n\\u0001\n\"\"\\\"\"\"\"]"},
        {"multi-line escaped, two quotes at the end", "\x01\n\"\"", "queue = [\"\"\"\n\\u0001\n\"\"\"\"\"]"},
        {"empty", "", R"(queue = [""])"},
    };
    TempFolder folder;
    const fs::path session = folder / "session.toml";
    // One writer serves all cases, and each save replaces the file before it is loaded.
    SessionWriter writer(std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionRecord record = record_with_queue({c.path});
        Result<std::string> text = session_text(record);
        ASSERT_TRUE(text.ok()) << text.error();
        // With current unset, position is the key after the queue, so everything before
        // "\nposition" is the queue line.
        EXPECT_EQ(text->substr(0, text->find("\nposition")), c.written);
        ASSERT_TRUE(writer.save(record, session).ok());
        const LoadedSession loaded = load_session(session);
        EXPECT_EQ(loaded.notice, "");
        ASSERT_EQ(loaded.session.queue.size(), 1u);
        EXPECT_EQ(loaded.session.queue[0], c.path);
    }
}

TEST(SessionRoundTrip, EveryValueReadsBackTheSame) {
    std::vector<SessionRecord> records;
    SessionRecord all;
    all.queue = {"/a.mp3", R"(C:\b.flac)", "/c'\n\"d"};
    all.current = 2;
    // 1/3 has no short decimal form, so this checks that enough digits are written for the same
    // double to come back.
    all.position = 1.0 / 3.0;
    all.volume = 0.1f;
    all.muted = all.shuffle = all.compact = all.pinned = all.auto_float = true;
    all.repeat = RepeatMode::One;
    all.width = 1.0f / 3.0f;
    all.height = 1e-45f;  // the smallest denormal
    all.dark_mode = false;
    records.push_back(all);

    SessionRecord extremes;
    // The largest int64 checks that current is not narrowed between writing and reading.
    extremes.current = std::numeric_limits<std::int64_t>::max();
    extremes.position = 1e100 / 3;
    extremes.volume = nan;
    extremes.width = std::numeric_limits<float>::max();
    // -0.0 must keep its sign; same_float tells it apart from 0.0.
    extremes.height = -0.0f;
    extremes.repeat = RepeatMode::All;
    extremes.dark_mode = true;
    records.push_back(extremes);

    // 16777217.0f is not exactly representable and already rounds to 16777216 as a literal, the
    // point past which floats skip odd integers.
    for (float volume : {inf, -inf, -0.0f, 0.8f, 16777217.0f, 0.3f, 1e-7f}) {
        SessionRecord r;
        r.volume = volume;
        // Reading repairs an infinite position to the default, so only finite positions can come
        // back unchanged. Infinite volumes get the fixed 7.25 instead.
        r.position = std::isfinite(volume) ? static_cast<double>(volume) * 1e-3 : 7.25;
        r.current = 0;
        records.push_back(r);
    }
    records.emplace_back();  // every default

    TempFolder folder;
    const fs::path session = folder / "session.toml";
    SessionWriter writer(std::nullopt);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        ASSERT_TRUE(writer.save(records[i], session).ok());
        const LoadedSession loaded = load_session(session);
        EXPECT_EQ(loaded.notice, "");
        EXPECT_FALSE(loaded.unreadable);
        expect_same(loaded.session, records[i]);
    }
}

// Checks the exact text of floats. Each float is widened to double and written as the shortest
// decimal of that double, in fixed notation with at least one fractional digit and never an
// exponent. That is why the smallest denormal prints all of its leading zeros and 16777216 gets a
// trailing ".0".
TEST(SessionRoundTrip, FloatsAreShortestFixedDecimals) {
    SessionRecord record;
    record.position = -0.0;
    record.volume = -inf;
    record.width = 16777216.0f;
    record.height = 1e-45f;
    Result<std::string> text = session_text(record);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("\nposition = -0.0\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("\nvolume = -inf\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("\nwidth = 16777216.0\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("\nheight = 0.000000000000000000000000000000000000000000001401298464324817\n"),
              std::string::npos) << *text;
    record.volume = nan;
    record.position = 1e22;
    text = session_text(record);
    // 1e22 is written with all of its digits, and NaN is written as plain nan.
    EXPECT_NE(text->find("\nposition = 10000000000000000000000.0\nvolume = nan\n"), std::string::npos) << *text;
}

// ---- The sample file -------------------------------------------------------------------------

TEST(SessionSample, TwoTracksSecondCurrentDefaultsIsByteForByte) {
    struct Sample {
        std::vector<std::string> queue;
        const char* queue_line;
    };
    // Paths with backslashes go in literal strings and plain paths in basic strings, which are the
    // two common shapes of a saved queue.
    const Sample samples[] = {
        {{R"(C:\Music\a.mp3)", R"(C:\Music\b.flac)"}, R"(queue = ['C:\Music\a.mp3', 'C:\Music\b.flac'])"},
        {{"/music/a.mp3", "/music/b.flac"}, R"(queue = ["/music/a.mp3", "/music/b.flac"])"},
    };
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.queue_line);
        SessionRecord record;
        record.queue = sample.queue;
        record.current = 1;
        record.position = 12.5;
        // The whole file is fixed here: the key order, current present because it is set, and no
        // dark_mode line because it is unset. The default volume 0.8f is written as its double
        // value, 0.800000011920929.
        const std::string expected = std::string(sample.queue_line) +
                                     "\n"
                                     "current = 1\n"
                                     "position = 12.5\n"
                                     "volume = 0.800000011920929\n"
                                     "muted = false\n"
                                     "shuffle = false\n"
                                     "repeat = \"off\"\n"
                                     "width = 460.0\n"
                                     "height = 660.0\n"
                                     "compact = false\n"
                                     "pinned = false\n"
                                     "auto_float = false\n";
        TempFolder folder;
        const fs::path session = folder / "session.toml";
        ASSERT_TRUE(SessionWriter(std::nullopt).save(record, session).ok());
        EXPECT_EQ(read_bytes(session), expected);
        const LoadedSession loaded = load_session(session);
        // That long decimal is the float's exact value shortened, so reading it gives back exactly
        // 0.8f.
        EXPECT_EQ(loaded.session.volume, 0.8f);
        expect_same(loaded.session, record);
    }
}

// A default record has neither current nor dark_mode. Once set, current goes straight after queue
// and dark_mode after height.
TEST(SessionSample, OptionalKeysAppearOnlyWhenSet) {
    SessionRecord record;
    Result<std::string> text = session_text(record);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "queue = []\nposition = 0.0\nvolume = 0.800000011920929\nmuted = false\nshuffle = false\n"
              "repeat = \"off\"\nwidth = 460.0\nheight = 660.0\ncompact = false\npinned = false\n"
              "auto_float = false\n");
    record.dark_mode = true;
    record.current = 0;
    record.repeat = RepeatMode::All;
    text = session_text(record);
    EXPECT_NE(text->find("queue = []\ncurrent = 0\nposition"), std::string::npos) << *text;
    EXPECT_NE(text->find("repeat = \"all\"\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("height = 660.0\ndark_mode = true\ncompact"), std::string::npos) << *text;
}

// ---- Reading ---------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    std::function<void(Session&)> expect;  // the defaults changed as the file says
    std::string notice;
};

TEST(SessionRead, Cases) {
    // Every error notice has the same layout: this prefix, the line and column, the offending line
    // itself, carets under the span, then the message. A tab counts as one column and is kept in
    // the caret line, and columns start after a byte-order mark.
    const std::string restore = "Could not restore session: TOML parse error at line ";
    // Floats that are not finite are repaired to their defaults for width, height and position,
    // while volume keeps NaN and the infinities. A float key given an integer takes the nearest
    // float, so 16777217 becomes 16777216. Values past float's range become infinite, so 1e39 for
    // height ends as the default. Any invalid value makes the whole file unreadable, so nothing of
    // it is kept, not even a valid queue.
    const std::vector<ReadCase> cases = {
        {"no file", std::nullopt, {}, ""},
        {"empty file", "", {}, ""},
        {"integers as floats", "volume = 1\nwidth = 500\nposition = 3\nheight = 16777217\n",
         [](Session& s) { s.volume = 1.0f, s.width = 500.0f, s.position = 3.0, s.height = 16777216.0f; }, ""},
        {"floats beyond the 32-bit range", "volume = -3.5e38\nwidth = 3.4028235e38\nheight = 1e39\n",
         [](Session& s) { s.volume = -inf, s.width = std::numeric_limits<float>::max(); }, ""},
        {"every key",
         "queue = ['/a', \"/b\"]\ncurrent = 1\nposition = 2.5\nvolume = 0.25\nmuted = true\nshuffle = true\n"
         "repeat = \"one\"\nwidth = 800.0\nheight = 900.0\ndark_mode = false\ncompact = true\npinned = true\n"
         "auto_float = true\n",
         [](Session& s) {
             s.queue = {"/a", "/b"}, s.current = 1, s.position = 2.5, s.volume = 0.25f, s.muted = true;
             s.shuffle = true, s.repeat = RepeatMode::One, s.width = 800, s.height = 900, s.dark_mode = false;
             s.compact = s.pinned = s.auto_float = true;
         },
         ""},
        {"current = -1 refuses the queue too", "queue = [\"/a\"]\ncurrent = -1\n", {},
         restore + "2, column 11\ncurrent = -1\n          ^^\ninvalid value for `current`: expected a non-negative integer"},
        {"repeat table form", "volume = 0.5\n[repeat]\nall = {}\n",
         [](Session& s) { s.volume = 0.5f, s.repeat = RepeatMode::All; }, ""},
        {"repeat inline table with an empty array", "repeat = { one = [] }\n",
         [](Session& s) { s.repeat = RepeatMode::One; }, ""},
        {"repeat = \"all\"", "repeat = \"all\"\n", [](Session& s) { s.repeat = RepeatMode::All; }, ""},
        {"repeat = \"ALL\" (names are case-sensitive)", "repeat = \"ALL\"\n", {},
         restore + "1, column 10\nrepeat = \"ALL\"\n         ^^^^^\nunknown repeat mode `ALL`, expected \"off\", \"all\" or \"one\""},
        {"repeat table with a value", "repeat = { all = 1 }\n", {},
         restore + "1, column 18\nrepeat = { all = 1 }\n                 ^\ninvalid value for `repeat`: expected an empty table or an empty array"},
        {"repeat table with two entries", "[repeat]\nall = {}\none = {}\n", {},
         restore + "1, column 1\n[repeat]\n^^^^^^^^\ninvalid value for `repeat`: expected a table with exactly one entry \"off\", \"all\" or \"one\""},
        {"queue with a number", "queue = [\"/a\", 3]\n", {},
         restore + "1, column 16\nqueue = [\"/a\", 3]\n               ^\ninvalid value for `queue`: expected a string"},
        {"wrong type, first in the document wins", "\tmuted = 1\nvolume = \"x\"\n", {},
         restore + "1, column 10\n\tmuted = 1\n\t        ^\ninvalid value for `muted`: expected a boolean"},
        {"unknown key ignored", "theme = \"blue\"\nvolume = 0.5\n[extra]\nx = 1\n", [](Session& s) { s.volume = 0.5f; }, ""},
        {"key names are case-sensitive", "Volume = 0.5\n", {}, ""},
        {"width = nan repaired", "width = nan\nheight = -inf\nvolume = nan\n",
         [](Session& s) { s.volume = nan; }, ""},
        {"position = inf repaired", "position = inf\n", {}, ""},
        {"duplicate key", "volume = 0.5\nvolume = 0.6\n", {},
         restore + "2, column 10\nvolume = 0.6\n         ^\nError while parsing key-value pair: cannot redefine existing floating-point 'volume'"},
        {"syntax error after a multi-byte character", "queue = [\"é\"]\nvolume = 0.5x\n", {},
         restore + "2, column 13\nvolume = 0.5x\n            ^\nError while parsing floating-point: expected decimal digit, saw 'x'"},
        {"byte-order mark skipped", "\xEF\xBB\xBFvolume = 0.5\n", [](Session& s) { s.volume = 0.5f; }, ""},
        {"byte-order mark, error columns after it", "\xEF\xBB\xBFvolume = x\n", {},
         restore + "1, column 10\nvolume = x\n         ^\nError while parsing value: could not determine value type"},
        {"invalid UTF-8", "queue = [\"/a\xFF.mp3\"]\n", {}, "Could not read session: stream did not contain valid UTF-8"},
        {"overlong UTF-8", "queue = [\"/\xC0\xAF\"]\n", {}, "Could not read session: stream did not contain valid UTF-8"},
        {"CRLF line ends", "volume = 0.5\r\nmuted = true\r\n", [](Session& s) { s.volume = 0.5f, s.muted = true; }, ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path session = folder / "session.toml";
        // A case with no file writes nothing, so the path does not exist.
        if (c.file) write_bytes(session, *c.file);
        const LoadedSession loaded = load_session(session);
        Session expected;
        // A case without a lambda expects every default.
        if (c.expect) c.expect(expected);
        // The expected Session is copied into a SessionRecord field by field, in the order
        // SessionRecord declares them, so expect_same can compare it.
        SessionRecord as_record{expected.queue, expected.current, expected.position, expected.volume,
                                expected.muted, expected.shuffle, expected.repeat, expected.width,
                                expected.height, expected.dark_mode, expected.compact, expected.pinned,
                                expected.auto_float};
        expect_same(loaded.session, as_record);
        EXPECT_EQ(loaded.notice, c.notice);
        // Each case with a notice is an unreadable file, and each case without one is read or
        // absent, so these two checks must agree.
        EXPECT_EQ(loaded.unreadable.has_value(), !c.notice.empty());
    }
}

struct FoundCase {
    const char* name;
    std::function<void(const fs::path& folder)> make;  // makes folder/session.toml
    std::string notice;                                 // empty: the file counts as missing
};

// The file type decides the outcome. A missing folder, a file standing in the folder's place and a
// dangling link all count as no session. A folder, a FIFO, a device or a link loop is an
// unreadable file. A FIFO or device is refused without being read, so the test cannot hang opening
// a FIFO with no writer or reading /dev/zero without end.
TEST(SessionRead, OnlyARegularFileIsReadAndNeverBlocks) {
    const std::vector<FoundCase> cases = {
        {"no folder", [](const fs::path& f) { fs::remove(f); }, ""},
        {"a file where the folder should be", [](const fs::path& f) { fs::remove(f), write_bytes(f, "x"); }, ""},
        {"a link to nothing", [](const fs::path& f) { fs::create_symlink(f / "gone.toml", f / "session.toml"); }, ""},
        {"a folder", [](const fs::path& f) { fs::create_directory(f / "session.toml"); },
         "Could not read session: Is a directory (os error 21)"},
        {"a FIFO", [](const fs::path& f) { mkfifo((f / "session.toml").c_str(), 0600); },
         "Could not read session: Operation not supported (os error 95)"},
        {"a link to a FIFO",
         [](const fs::path& f) { mkfifo((f / "fifo").c_str(), 0600), fs::create_symlink(f / "fifo", f / "session.toml"); },
         "Could not read session: Operation not supported (os error 95)"},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f / "session.toml"); },
         "Could not read session: Operation not supported (os error 95)"},
        {"a link to itself", [](const fs::path& f) { fs::create_symlink("session.toml", f / "session.toml"); },
         "Could not read session: Too many levels of symbolic links (os error 40)"},
        {"a file past 64 MiB (sparse)",
         [](const fs::path& f) {
             write_bytes(f / "session.toml", "volume = 0.5\n");
             // resize_file makes a sparse file one byte past kMaxSessionBytes without writing that
             // much, so the size alone must be enough to refuse it.
             fs::resize_file(f / "session.toml", static_cast<std::uintmax_t>(kMaxSessionBytes) + 1);
         },
         "Could not read session: File too large (os error 27)"},
    };
    for (const FoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path config = folder / "config";
        // The session sits in its own config folder, so cases can remove the folder itself or put
        // a file in its place.
        fs::create_directory(config);
        c.make(config);
        const LoadedSession loaded = load_session(config / "session.toml");
        EXPECT_EQ(loaded.notice, c.notice);
        ASSERT_EQ(loaded.unreadable.has_value(), !c.notice.empty());
        if (loaded.unreadable) {
            // The recorded identity is what identify_file gives for the same path, and it is what
            // a SessionWriter is built from later.
            EXPECT_EQ(loaded.unreadable->identity, identify_file(config / "session.toml"));
        }
        // Whatever the case, nothing is taken from the file and the volume stays at its default.
        EXPECT_EQ(loaded.session.volume, 0.8f);
    }
}

// ---- Saving: failures ------------------------------------------------------------------------

// Runs `body` in a forked child and gives back what it reported; empty when the child did not
// get as far as reporting.
std::string in_child(const std::function<std::string()>& body) {
    int pipe_fds[2];
    // Without a pipe nothing can be reported, so this gives the same empty report as a child that
    // failed to set up.
    if (pipe(pipe_fds) != 0) return {};
    const pid_t child = fork();
    // In the child, body runs in a copy of this process. It leaves through _exit so that no atexit
    // handlers or test-framework teardown run a second time.
    if (child == 0) {
        close(pipe_fds[0]);
        const std::string report = body();
        (void)!write(pipe_fds[1], report.data(), report.size());
        _exit(0);
    }
    // The parent must close its write end, because read only sees end of file once every write end
    // is closed, the child's at its exit.
    close(pipe_fds[1]);
    std::string report;
    char buffer[4096];
    // Reads until end of file or an error, so a report longer than the buffer arrives in several
    // pieces.
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    // Reaps the child; its exit status is not used, since only the report counts.
    waitpid(child, &status, 0);
    return report;
}

// Runs `body` in a child whose view of `folder` can be made read-only (a read-only bind mount in
// a private mount namespace, since root ignores permission bits; chmod otherwise). The child
// reports one line per fact; an empty report means it could not set up.
std::string in_read_only_child(const fs::path& folder,
                               const std::function<std::string(const std::function<void(bool)>&)>& body) {
    // All setup happens in the child, so the namespace and mounts end with it and never touch the
    // test process.
    return in_child([&]() -> std::string {
        // Root ignores permission bits, so for root the folder can only be made read-only by
        // remounting a bind mount.
        const bool root = geteuid() == 0;
        // unshare gives the child its own mount namespace, and marking / as recursively private
        // keeps its mounts from spreading outward. Bind-mounting the folder onto itself then gives
        // a mount that can be remounted read-only.
        if (root && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                     mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)) {
            return {};
        }
        auto set_read_only = [&](bool read_only) {
            if (root) {
                const unsigned long flags = MS_REMOUNT | MS_BIND | (read_only ? MS_RDONLY : 0);
                // If the remount fails, the child exits with status 4 and no report, so the caller
                // skips instead of testing a folder that is still writable.
                if (mount(nullptr, folder.c_str(), nullptr, flags, nullptr) != 0) _exit(4);
            } else {
                // 0555 keeps the folder and its files readable but refuses new entries, so the
                // save's temporary file cannot be created.
                chmod(folder.c_str(), read_only ? 0555 : 0755);
            }
        };
        return body(set_read_only);
    });
}

TEST(SessionSave, FailuresWriteNothingAndSayWhy) {
    TempFolder folder;
    const SessionRecord record = record_with_queue({"/a.mp3"});
    // A save's temporary file is named session.<pid>.tmp beside the target, so a folder placed at
    // that name blocks the save.
    const std::string temporary = "session." + std::to_string(getpid()) + ".tmp";

    // The folder cannot be created: a file stands on its path.
    write_bytes(folder / "blocker", "x");
    SessionWriter writer(std::nullopt);
    // A regular file stands where a parent folder would have to be created, so creating the
    // folders fails with ENOTDIR.
    auto saved = writer.save(record, folder / "blocker" / "sub" / "session.toml");
    // Errors from before the temporary file exists carry no "Could not save session" prefix,
    // unlike the rename failure below.
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");

    // The temporary file cannot be made (a folder stands at its name): nothing is written.
    const fs::path session = folder / "session.toml";
    write_bytes(session, "volume = 0.5\n");
    fs::create_directory(folder / temporary);
    saved = writer.save(record, session);
    EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
    EXPECT_EQ(read_bytes(session), "volume = 0.5\n");
    // The folder is removed so the later steps can create their temporary file.
    fs::remove(folder / temporary);

    // The rename fails (a non-empty folder named session.toml): the temporary file goes too.
    const fs::path occupied = folder / "occupied" / "session.toml";
    // session.toml is a folder with an entry in it, so renaming the temporary file over it fails
    // with EISDIR.
    fs::create_directories(occupied / "inside");
    saved = writer.save(record, occupied);
    EXPECT_EQ(saved.error(), "Could not save session: Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(folder / "occupied" / temporary));
    EXPECT_TRUE(fs::exists(occupied / "inside"));

    // Writing fails halfway (the file size limit stands in for a full disk): the partly written
    // temporary file is removed and the old file stays.
    const std::string half_written = in_child([&] {
        // A 16-byte RLIMIT_FSIZE makes any write past byte 16 fail with EFBIG. SIGXFSZ is ignored
        // so that write returns the error instead of killing the child.
        const rlimit small{16, 16};
        signal(SIGXFSZ, SIG_IGN);
        // If the limit cannot be set, the empty report fails the check below.
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) return std::string();
        return SessionWriter(std::nullopt).save(record, session).error();
    });
    EXPECT_EQ(half_written, "File too large (os error 27)");
    EXPECT_EQ(read_bytes(session), "volume = 0.5\n");
    std::size_t leftovers = 0;
    // Counts entries ending in .tmp; each bool adds 0 or 1.
    for (const auto& entry : fs::directory_iterator(folder.path())) leftovers += entry.path().extension() == ".tmp";
    EXPECT_EQ(leftovers, 0u);

    // Through a link to a file whose folder is gone (a drive not mounted): the link and the file
    // that cannot be written are named, and the link stays as it was.
    const fs::path linked = folder / "linked" / "session.toml";
    const fs::path target = folder / "gone" / "session.toml";
    fs::create_directories(linked.parent_path());
    // An absolute link to a file inside a folder that does not exist.
    fs::create_symlink(target, linked);
    saved = writer.save(record, linked);
    EXPECT_EQ(saved.error(), "Could not save session: the link " + linked.string() + " points to " + target.string() +
                                 ", which cannot be written: No such file or directory (os error 2)");
    // The save must neither replace the link with a file nor create the target's folder.
    EXPECT_EQ(fs::read_symlink(linked), target);
    EXPECT_FALSE(fs::exists(target.parent_path()));

    // Nothing sticks: the next save to a good place works, creating the folders.
    saved = writer.save(record, folder / "new" / "deeper" / "session.toml");
    EXPECT_TRUE(saved.ok()) << saved.error();
    // Comparing with session_text shows that the file is exactly the writer's text.
    EXPECT_EQ(read_bytes(folder / "new" / "deeper" / "session.toml"), session_text(record).value());
    EXPECT_FALSE(fs::exists(folder / "new" / "deeper" / temporary));
}

// Names that are not UTF-8 (common on Linux) cannot go into the file: only they are left out,
// `current` follows its entry, and everything else is saved.
TEST(SessionSave, NamesThatAreNotUtf8AreLeftOutAndCurrentFollowsItsEntry) {
    // current indexes the record's queue. written_current is where that entry lands once the names
    // at 1 and 3 are dropped, or none when current pointed at a dropped name. For example, current
    // 2 is /c.mp3, which moves to index 1.
    struct Case {
        const char* name;
        std::optional<std::size_t> current;
        std::vector<std::string> written;
        std::optional<std::size_t> written_current;
    } cases[] = {
        {"current after a left-out name", 2, {"/a.mp3", "/c.mp3"}, 1},
        {"current before it", 0, {"/a.mp3", "/c.mp3"}, 0},
        {"current left out", 1, {"/a.mp3", "/c.mp3"}, std::nullopt},
        {"no current", std::nullopt, {"/a.mp3", "/c.mp3"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path session = folder / "session.toml";
        // Entries 1 and 3 contain bytes that are not valid UTF-8; the others are plain ASCII.
        SessionRecord record = record_with_queue({"/a.mp3", "/lat\xE9in.wav", "/c.mp3", "/\xFF\xFE"});
        record.current = c.current;
        record.position = 12.5;
        record.volume = 0.25f;
        record.dark_mode = false;
        auto saved = SessionWriter(std::nullopt).save(record, session);
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(saved->notice,
                  "Left 2 file(s) out of the saved session: names that are not valid UTF-8 cannot be saved.");
        SessionRecord expected = record;
        expected.queue = c.written;
        expected.current = c.written_current;
        // The saved file must equal the writer's text for the reduced queue and current, with
        // every other value unchanged.
        EXPECT_EQ(read_bytes(session), session_text(expected).value());
    }
}

// The writer remembers the last count it told of. A save tells again only when the count differs
// from the previous save's and is not zero. That keeps periodic saves quiet, and after a save with
// none left out, a single name left out is told of again.
TEST(SessionSave, LeftOutNamesAreToldOnceForEachNewCount) {
    TempFolder folder;
    const fs::path session = folder / "session.toml";
    SessionWriter writer(std::nullopt);
    const struct {
        std::vector<std::string> queue;
        const char* notice;
    } saves[] = {
        {{"/lat\xE9in.wav", "/t440.flac"}, "Left 1 file(s)"},
        {{"/lat\xE9in.wav", "/t440.flac"}, ""},  // the periodic save that follows
        {{"/lat\xE9in.wav", "/t440.flac", "/\xFF.mp3"}, "Left 2 file(s)"},
        {{"/t440.flac"}, ""},
        {{"/\xFF.mp3"}, "Left 1 file(s)"},
    };
    for (const auto& save : saves) {
        auto saved = writer.save(record_with_queue(save.queue), session);
        ASSERT_TRUE(saved.ok()) << saved.error();
        // Only the start of the notice is compared; its full wording is checked in the test above.
        EXPECT_EQ(saved->notice.substr(0, std::strlen(save.notice)), save.notice);
        // An empty expectation must mean an empty notice, which an empty prefix would not catch.
        EXPECT_EQ(saved->notice.empty(), *save.notice == '\0');
    }
    // A save that fails tells nothing and leaves the count to tell to the next one.
    SessionWriter failing(std::nullopt);
    const fs::path temporary = folder / ("session." + std::to_string(getpid()) + ".tmp");
    // A folder at the temporary file's name makes this save fail before it writes anything.
    fs::create_directory(temporary);
    EXPECT_FALSE(failing.save(record_with_queue({"/\xFF.mp3"}), session).ok());
    fs::remove(temporary);
    auto saved = failing.save(record_with_queue({"/\xFF.mp3"}), session);
    ASSERT_TRUE(saved.ok()) << saved.error();
    // The failed save told of nothing, so the count of one is still untold and comes with this
    // save.
    EXPECT_NE(saved->notice, "");
}

TEST(SessionSave, ReadOnlyFolderKeepsTheOldFileAndTheNextSaveTriesAgain) {
    TempFolder folder;
    const fs::path session = folder / "session.toml";
    const SessionRecord old_record = record_with_queue({"/old.mp3"});
    const SessionRecord new_record = record_with_queue({"/new.mp3", "/newer.mp3"});
    ASSERT_TRUE(SessionWriter(std::nullopt).save(old_record, session).ok());

    // The report has one line each for the error, whether the old file stayed, the error of a
    // second save, and the retry's result after the folder is writable again.
    const std::string report = in_read_only_child(folder.path(), [&](const std::function<void(bool)>& set_read_only) {
        SessionWriter writer(std::nullopt);
        std::ostringstream out;
        set_read_only(true);
        out << writer.save(new_record, session).error() << "\n";
        out << (read_bytes(session) == session_text(old_record).value() ? "old file kept" : "old file changed") << "\n";
        out << writer.save(new_record, session).error() << "\n";  // a periodic save while it persists
        set_read_only(false);
        auto retried = writer.save(new_record, session);
        out << (retried.ok() ? "retry saved" : retried.error()) << "\n";
        return out.str();
    });
    if (report.empty()) GTEST_SKIP() << "cannot make a read-only folder here (no mount namespace)";
    // Root meets the read-only mount (EROFS), and other users meet the folder's permission bits
    // (EACCES).
    const std::string expected_error =
        geteuid() == 0 ? "Read-only file system (os error 30)" : "Permission denied (os error 13)";
    EXPECT_EQ(report, expected_error + "\nold file kept\n" + expected_error + "\nretry saved\n");
    // This check runs in the parent after the child is gone, and shows that the retry's save is on
    // disk.
    EXPECT_EQ(read_bytes(session), session_text(new_record).value());
}

// The queue's text is kept for the revision it was made for: a save of that revision writes it
// again whatever the record's queue holds (the engine then sends none), and a new revision, or
// none at all (0), makes it from the record.
TEST(SessionSave, TheQueueTextIsMadeAgainOnlyForANewRevision) {
    TempFolder folder;
    const fs::path session = folder / "session.toml";
    SessionWriter writer(std::nullopt);
    // A name left out of the kept text still moves `current` and is told of only once.
    SessionRecord record = record_with_queue({"/a.mp3", "/lat\xE9in.wav", "/b.flac"});
    // With revision 7, the writer keeps the text it makes for this queue.
    record.queue_revision = 7;
    // Nothing is kept before the first save.
    EXPECT_FALSE(writer.keeps_queue_text(7));
    auto saved = writer.save(record, session);
    ASSERT_TRUE(saved.ok());
    EXPECT_NE(saved->notice, "");
    EXPECT_TRUE(writer.keeps_queue_text(7));
    EXPECT_FALSE(writer.keeps_queue_text(8));
    // Revision 0 means no revision, so it never matches the kept text.
    EXPECT_FALSE(writer.keeps_queue_text(0));

    SessionRecord later = record;
    later.queue.clear();  // as the engine sends it
    later.position = 12.5;
    // current 2 refers to the full queue, where /b.flac is index 2. In the kept text the non-UTF-8
    // name is already gone, so it is written as 1.
    later.current = 2;
    saved = writer.save(later, session);
    ASSERT_TRUE(saved.ok());
    // The kept text's left-out name was told of at the first save, so this save gives no notice.
    EXPECT_EQ(saved->notice, "");
    EXPECT_NE(read_bytes(session).find("current = 1\n"), std::string::npos);
    later.queue = record.queue;
    // With the queue put back, the expected text is what the writer makes from the full record.
    // This shows the kept text stood in for the empty queue.
    EXPECT_EQ(read_bytes(session), session_text(later).value());

    SessionRecord edited = record_with_queue({"/c.ogg"});
    // Revision 8 replaces the kept text. Revision 0 then makes the text from the record each time,
    // even when two saves in a row both carry 0.
    for (const std::uint64_t revision : {8u, 0u, 0u}) {
        edited.queue_revision = revision;
        ASSERT_TRUE(writer.save(edited, session).ok());
        EXPECT_EQ(read_bytes(session), session_text(edited).value()) << revision;
        // Each round lengthens the queue, so a text wrongly reused from the previous round would
        // not match.
        edited.queue.push_back("/d" + std::to_string(revision) + ".wav");
    }
    EXPECT_FALSE(writer.keeps_queue_text(0));
}

// ---- Saving: long queues ---------------------------------------------------------------------

// A queue of `count` paths whose file is over a megabyte, its first path lengthened so that
// the queue's line (`queue_line`) or the whole file is `past` bytes over a whole number of
// 4096-byte blocks.
SessionRecord long_record(std::size_t count, const std::string& album, bool queue_line, std::size_t past) {
    SessionRecord record;
    for (std::size_t i = 0; i < count; ++i) {
        record.queue.push_back("/home/user/Music/" + album + "/disc 1/" + std::to_string(i) + " a long track title.flac");
    }
    // A current in the middle and a non-zero position give the text keys on both sides of the long
    // line.
    record.current = count / 2;
    record.position = 61.25;
    const std::string text = session_text(record).value();
    // length is either the queue line up to and including its "]\n", or the whole text.
    const std::size_t length = queue_line ? text.find("]\n") + 2 : text.size();
    // The first path gets x's so that length lands past bytes over a multiple of 4096. For
    // example, length 10000 with past 0 gives 10000 % 4096 = 1808 and 4096 - 1808 = 2288, and
    // 10000 + 2288 = 12288 = 3 × 4096. A length already aligned with past 0 adds nothing, because
    // of the final % 4096.
    record.queue.front() += std::string((4096 - length % 4096 + past) % 4096, 'x');
    return record;
}

// The queue line ends at the first "]\n", and the long_record paths contain no "]".
std::size_t queue_line_size(const SessionRecord& record) { return session_text(record).value().find("]\n") + 2; }

// Whether the file system under `folder` says it writes past the page cache.
bool offers_direct_io(const fs::path& folder) {
    const fs::path probe = folder / "probe";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // STATX_DIOALIGN asks for the direct-I/O alignment. A file system without direct I/O leaves
    // the mask bit clear or the offset alignment at 0.
    struct statx about{};
    const bool direct = fd >= 0 && statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &about) == 0 &&
                        (about.stx_mask & STATX_DIOALIGN) != 0 && about.stx_dio_offset_align != 0;
    if (fd >= 0) close(fd);
    // The probe file is removed even if opening it failed, in which case the remove simply finds
    // nothing.
    fs::remove(probe);
    return direct;
}

// How many of the file's first `bytes` are held in the page cache, in whole pages.
std::size_t cached_pages(const fs::path& path, std::size_t bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // SIZE_MAX on any failure makes a check against 0 fail instead of passing.
    if (fd < 0) return SIZE_MAX;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Only whole pages are counted, so a partial page at the end is left out.
    const std::size_t pages = bytes / page;
    // A shared mapping uses the file's own page-cache pages, so mincore reports whether those
    // pages are resident.
    void* mapped = mmap(nullptr, pages * page, PROT_READ, MAP_SHARED, fd, 0);
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    if (mapped == MAP_FAILED) return SIZE_MAX;
    std::vector<unsigned char> resident(pages);
    std::size_t cached = SIZE_MAX;
    if (mincore(mapped, pages * page, resident.data()) == 0) {
        // The low bit of each mincore entry says whether that page is resident.
        cached = static_cast<std::size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
    }
    munmap(mapped, pages * page);
    return cached;
}

// Saves `record` with `writer` and checks the file is its text; where the file system writes
// past the page cache, the bulk of the queue's line must not have gone through it.
void expect_saved_as_text(SessionWriter& writer, const SessionRecord& record, const SessionRecord& full,
                          const fs::path& session, bool direct) {
    auto saved = writer.save(record, session);
    ASSERT_TRUE(saved.ok()) << saved.error();
    if (direct) {
        // This check runs before read_bytes, which would pull the pages into the cache. None of
        // the queue line's whole pages may be cached after a direct write.
        EXPECT_EQ(cached_pages(session, queue_line_size(full)), 0u);
    }
    EXPECT_EQ(read_bytes(session), session_text(full).value());
}

TEST(SessionSave, ALongQueueIsSavedByteForByteAcrossSaves) {
    const struct {
        const char* name;
        bool queue_line;  // which length is padded: the queue's line or the whole file
        std::size_t past;
    } cases[] = {
        {"file a whole number of blocks", false, 0},
        {"queue line a whole number of blocks", true, 0},
        {"neither", true, 1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const bool direct = offers_direct_io(folder.path());
        const fs::path session = folder / "session.toml";
        SessionWriter writer(std::nullopt);
        SessionRecord first = long_record(20000, "first", c.queue_line, c.past);
        ASSERT_GT(session_text(first).value().size(), std::size_t{1} << 20);
        // A non-zero revision makes the writer keep the queue's text, which the later saves with
        // an empty queue reuse.
        first.queue_revision = 3;
        expect_saved_as_text(writer, first, first, session, direct);

        // The periodic saves that follow, the queue kept (the engine then sends none of it).
        SessionRecord later = first;
        later.queue.clear();
        later.position = 99.5;
        later.current = 7;
        SessionRecord later_full = later;
        // later_full is what the file should hold: later's values with first's queue.
        later_full.queue = first.queue;
        expect_saved_as_text(writer, later, later_full, session, direct);
        later.dark_mode = true;
        later_full.dark_mode = true;
        expect_saved_as_text(writer, later, later_full, session, direct);

        // A changed queue, longer and then shorter, one still long, one short.
        for (const auto& [count, revision] : {std::pair<std::size_t, std::uint64_t>{23000, 4}, {30, 0}, {17000, 0}}) {
            SessionRecord changed = long_record(count, "changed", !c.queue_line, c.past + 1);
            changed.queue_revision = revision;
            // The 30-path file is short, so it is not expected to bypass the cache.
            expect_saved_as_text(writer, changed, changed, session, direct && count > 30);
        }
    }
}

// Where direct writes are refused (ramfs refuses them; tmpfs takes them through its cache) the
// same bytes are written through the cache.
TEST(SessionSave, ALongQueueIsTheSameFileWhereDirectWritesAreRefused) {
    // The file is 3000 bytes past a block boundary, so its length is unaligned.
    const SessionRecord record = long_record(20000, "refused", false, 3000);
    const std::string expected = session_text(record).value();

    // mkdtemp replaces the X's in place with a unique suffix. If it fails, the tmpfs part is
    // skipped.
    char shm_pattern[] = "/dev/shm/vesnel-session-XXXXXX";
    if (mkdtemp(shm_pattern) != nullptr) {
        const fs::path session = fs::path(shm_pattern) / "session.toml";
        SessionWriter writer(std::nullopt);
        auto saved = writer.save(record, session);
        EXPECT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(read_bytes(session), expected) << "tmpfs";
        fs::remove_all(shm_pattern);
    }

    if (geteuid() != 0) GTEST_SKIP() << "mounting a ramfs needs root";
    TempFolder folder;
    const std::string report = in_child([&]() -> std::string {
        // A private mount namespace keeps the ramfs mount inside this child, where it covers the
        // test folder.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("vesnel-test", folder.path().c_str(), "ramfs", 0, nullptr) != 0) {
            return {};
        }
        const fs::path session = folder / "session.toml";
        const int fd = open(session.c_str(), O_WRONLY | O_CREAT | O_DIRECT | O_CLOEXEC, 0600);
        // First it confirms that this ramfs refuses O_DIRECT with EINVAL; otherwise there is no
        // refusal to test, and the report says so.
        if (fd >= 0 || errno != EINVAL) return "ramfs takes direct writes: nothing refused here";
        SessionWriter writer(std::nullopt);
        auto saved = writer.save(record, session);
        if (!saved.ok()) return saved.error();
        return read_bytes(session) == expected ? "same bytes" : "different bytes";
    });
    if (report.empty()) GTEST_SKIP() << "cannot mount a ramfs here";
    EXPECT_EQ(report, "same bytes");
}

// A long save that fails says why as a short one does and leaves the old file alone: refused
// from the start (a read-only folder), or stopped by the file size limit (standing in for a
// full disk) within the direct part or at an unaligned length the direct write cannot take.
TEST(SessionSave, ALongSaveThatFailsKeepsTheOldFileAndSaysWhy) {
    // 30,000 paths, with the file's length 100 bytes past a block boundary.
    const SessionRecord record = long_record(30000, "failing", false, 100);
    const SessionRecord old_record = record_with_queue({"/old.mp3"});
    const std::string old_text = session_text(old_record).value();
    const struct {
        const char* name;
        rlim_t size_limit;  // 0: a read-only folder
    } cases[] = {
        {"read-only folder", 0},
        {"limit within the direct part, aligned", 1 << 20},
        {"limit within the direct part, unaligned", (1 << 20) + 100},
        {"limit in the tail", static_cast<rlim_t>(session_text(record).value().size() - 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path session = folder / "session.toml";
        // Each case starts from the same short old file in a fresh folder.
        ASSERT_TRUE(SessionWriter(std::nullopt).save(old_record, session).ok());
        std::string error;
        if (c.size_limit == 0) {
            error = in_read_only_child(folder.path(), [&](const std::function<void(bool)>& set_read_only) {
                set_read_only(true);
                return SessionWriter(std::nullopt).save(record, session).error();
            });
            if (error.empty()) continue;  // no mount namespace here; the short save's test says so
            EXPECT_EQ(error, geteuid() == 0 ? "Read-only file system (os error 30)" : "Permission denied (os error 13)");
        } else {
            error = in_child([&] {
                const rlimit limit{c.size_limit, c.size_limit};
                signal(SIGXFSZ, SIG_IGN);
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string();
                return SessionWriter(std::nullopt).save(record, session).error();
            });
            EXPECT_EQ(error, "File too large (os error 27)");
        }
        // Whatever stopped the save, the old file must be unchanged and no temporary file left
        // behind.
        EXPECT_EQ(read_bytes(session), old_text);
        std::size_t leftovers = 0;
        for (const auto& entry : fs::directory_iterator(folder.path())) leftovers += entry.path().extension() == ".tmp";
        EXPECT_EQ(leftovers, 0u);
    }
}

// ---- The unreadable file is kept -------------------------------------------------------------

TEST(SessionSave, FirstSaveAfterAnUnreadableFileKeepsItAsideUnderAFreeName) {
    TempFolder folder;
    const fs::path session = folder / "session.toml";
    // current = -1 makes the whole file unreadable, so its queue is not loaded and would be lost
    // if simply overwritten.
    const std::string broken = "queue = [\"/precious-1.mp3\", \"/precious-2.mp3\"]\ncurrent = -1\n";
    write_bytes(session, broken);
    // This name is already taken, so the broken file must go to the next free name, -2.
    write_bytes(folder / "session-unreadable.toml", "an older copy\n");

    const LoadedSession loaded = load_session(session);
    ASSERT_TRUE(loaded.unreadable);
    EXPECT_TRUE(loaded.session.queue.empty());

    // The writer is built from the unreadable file's identity and moves that file aside at its
    // first save.
    SessionWriter writer(loaded.unreadable);
    const SessionRecord first = record_with_queue({"/first.mp3"});
    const SessionRecord second = record_with_queue({"/second.mp3"});
    ASSERT_TRUE(writer.save(first, session).ok());
    EXPECT_EQ(read_bytes(folder / "session-unreadable.toml"), "an older copy\n");
    EXPECT_EQ(read_bytes(folder / "session-unreadable-2.toml"), broken);
    EXPECT_EQ(read_bytes(session), session_text(first).value());
    ASSERT_TRUE(writer.save(second, session).ok());
    EXPECT_EQ(read_bytes(folder / "session-unreadable-2.toml"), broken) << "a later save must not touch the kept copy";
    EXPECT_FALSE(fs::exists(folder / "session-unreadable-3.toml"));
    EXPECT_EQ(read_bytes(session), session_text(second).value());

    // The next unreadable file takes the next name.
    write_bytes(session, "volume = \"loud\"\n");
    // A new load and a new writer: the new unreadable file takes -3, the first free name after -2.
    ASSERT_TRUE(SessionWriter(load_session(session).unreadable).save(first, session).ok());
    EXPECT_EQ(read_bytes(folder / "session-unreadable-3.toml"), "volume = \"loud\"\n");
    EXPECT_EQ(read_bytes(folder / "session-unreadable-2.toml"), broken);

    // A readable start keeps nothing.
    TempFolder other;
    write_bytes(other / "session.toml", "volume = 0.5\n");
    const LoadedSession fine = load_session(other / "session.toml");
    ASSERT_FALSE(fine.unreadable);
    ASSERT_TRUE(SessionWriter(fine.unreadable).save(first, other / "session.toml").ok());
    // With no unreadable identity, the save simply replaces the file.
    EXPECT_FALSE(fs::exists(other / "session-unreadable.toml"));
}

TEST(SessionSave, OnlyTheVeryFileFoundUnreadableIsMovedAside) {
    TempFolder folder;
    const fs::path session = folder / "session.toml";
    const std::string broken = "volume = \"loud\"\n";
    write_bytes(session, broken);

    // Two instances started on the same unreadable file; the first to save keeps it aside, the
    // second finds the first one's fresh file there and simply replaces it.
    SessionWriter a(load_session(session).unreadable);
    SessionWriter b(load_session(session).unreadable);
    const SessionRecord from_a = record_with_queue({"/a.mp3"});
    const SessionRecord from_b = record_with_queue({"/b.mp3"});
    ASSERT_TRUE(a.save(from_a, session).ok());
    // b's recorded file has already been replaced by a's save, so b replaces it without keeping a
    // copy.
    ASSERT_TRUE(b.save(from_b, session).ok());
    EXPECT_EQ(read_bytes(folder / "session-unreadable.toml"), broken);
    EXPECT_FALSE(fs::exists(folder / "session-unreadable-2.toml"));
    EXPECT_EQ(read_bytes(session), session_text(from_b).value());

    // The user mends the file while the program runs: that is not the file found unreadable.
    write_bytes(session, broken);
    // c records the broken file, which is then rewritten before c saves. c's save replaces the
    // rewritten file without keeping a copy.
    SessionWriter c(load_session(session).unreadable);
    write_bytes(session, "volume = 0.25\n");
    ASSERT_TRUE(c.save(from_a, session).ok());
    EXPECT_FALSE(fs::exists(folder / "session-unreadable-2.toml"));
    EXPECT_EQ(read_bytes(session), session_text(from_a).value());
}

struct LinkCase {
    const char* name;
    std::function<void(const fs::path& config, const fs::path& dots)> make;
    std::function<void(const fs::path& config, const fs::path& dots, const std::string& saved)> check;
};

// Links to regular files, whether dangling or chained, are written through and stay links. A link
// to a device or a folder is moved aside as it is, under the unreadable name, and a plain file
// takes its place.
TEST(SessionSave, ALinkedSessionIsSavedThroughTheLinkToAFile) {
    const std::vector<LinkCase> cases = {
        {"a link to a valid file",
         [](const fs::path& c, const fs::path& d) {
             write_bytes(d / "vesnel.toml", "volume = 0.5\n");
             fs::create_symlink(d / "vesnel.toml", c / "session.toml");
         },
         [](const fs::path& c, const fs::path& d, const std::string& saved) {
             EXPECT_EQ(fs::read_symlink(c / "session.toml"), d / "vesnel.toml");
             EXPECT_EQ(read_bytes(d / "vesnel.toml"), saved);
         }},
        {"a chain of relative links",
         [](const fs::path& c, const fs::path& d) {
             write_bytes(d / "real.toml", "volume = 0.5\n");
             fs::create_symlink("real.toml", d / "hop.toml");
             // Relative to the link's own folder, this resolves to dots/hop.toml, which points on
             // to real.toml.
             fs::create_symlink("../dots/hop.toml", c / "session.toml");
         },
         [](const fs::path& c, const fs::path& d, const std::string& saved) {
             EXPECT_EQ(fs::read_symlink(c / "session.toml"), "../dots/hop.toml");
             EXPECT_EQ(fs::read_symlink(d / "hop.toml"), "real.toml");
             EXPECT_EQ(read_bytes(d / "real.toml"), saved);
         }},
        {"a link to a file not made yet",
         [](const fs::path& c, const fs::path& d) { fs::create_symlink(d / "vesnel.toml", c / "session.toml"); },
         [](const fs::path& c, const fs::path& d, const std::string& saved) {
             EXPECT_TRUE(fs::is_symlink(c / "session.toml"));
             EXPECT_EQ(read_bytes(d / "vesnel.toml"), saved);
         }},
        {"a link to an unreadable file keeps it beside the target",
         [](const fs::path& c, const fs::path& d) {
             write_bytes(d / "vesnel.toml", "volume = \"loud\"\n");
             fs::create_symlink(d / "vesnel.toml", c / "session.toml");
         },
         [](const fs::path& c, const fs::path& d, const std::string& saved) {
             EXPECT_EQ(fs::read_symlink(c / "session.toml"), d / "vesnel.toml");
             EXPECT_EQ(read_bytes(d / "vesnel.toml"), saved);
             // The kept copy is named after the target and placed in the target's folder, not the
             // link's.
             EXPECT_EQ(read_bytes(d / "vesnel-unreadable.toml"), "volume = \"loud\"\n");
             EXPECT_FALSE(fs::exists(c / "session-unreadable.toml"));
         }},
        {"a link to a device is not written through",
         [](const fs::path& c, const fs::path&) { fs::create_symlink("/dev/null", c / "session.toml"); },
         [](const fs::path& c, const fs::path&, const std::string& saved) {
             EXPECT_TRUE(fs::is_character_file("/dev/null"));
             EXPECT_FALSE(fs::is_symlink(c / "session.toml"));
             EXPECT_EQ(read_bytes(c / "session.toml"), saved);
             // What is kept aside is the link itself, still pointing at /dev/null.
             EXPECT_EQ(fs::read_symlink(c / "session-unreadable.toml"), "/dev/null");
         }},
        {"a link to a folder is not written through",
         [](const fs::path& c, const fs::path& d) {
             fs::create_directory(d / "folder");
             write_bytes(d / "folder" / "inside", "x");
             fs::create_symlink(d / "folder", c / "session.toml");
         },
         [](const fs::path& c, const fs::path& d, const std::string& saved) {
             EXPECT_EQ(read_bytes(c / "session.toml"), saved);
             EXPECT_EQ(fs::read_symlink(c / "session-unreadable.toml"), d / "folder");
             EXPECT_EQ(read_bytes(d / "folder" / "inside"), "x");
         }},
    };
    const SessionRecord record = record_with_queue({"/linked.mp3"});
    const std::string saved = session_text(record).value();
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path config = folder / "config";
        const fs::path dots = folder / "dots";
        fs::create_directories(config);
        fs::create_directories(dots);
        c.make(config, dots);
        // The writer is built from a load just as at a start, so unreadable targets are found and
        // kept aside.
        SessionWriter writer(load_session(config / "session.toml").unreadable);
        const auto result = writer.save(record, config / "session.toml");
        ASSERT_TRUE(result.ok()) << result.error();
        c.check(config, dots, saved);
        // Neither folder, the link's or the target's, may keep a temporary file.
        for (const fs::path& f : {config, dots}) {
            for (const auto& entry : fs::directory_iterator(f)) EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
        }
    }
}

// A save killed before its rename leaves its temporary file behind: the first save of a later
// run removes those of processes that are gone, and nothing else.
TEST(SessionSave, TheFirstSaveRemovesTheTemporaryFilesOfKilledSaves) {
    // Forks a child that exits at once and reaps it, giving a pid of a process that no longer
    // runs.
    auto gone_pid = [] {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        return std::to_string(child);
    };
    const std::string gone = gone_pid();
    const std::string also_gone = gone_pid();
    // The parent's pid, a process that is running while the test runs.
    const std::string running = std::to_string(getppid());
    TempFolder folder;
    struct Leftover {
        std::string name;
        bool stays;
    };
    // Only session.<pid>.tmp with the numeric pid of a gone process is removed. A running pid, a
    // pid that is not a number or is empty, another base name, an extra suffix and another
    // extension all stay.
    const Leftover leftovers[] = {
        {"session." + gone + ".tmp", false},     {"session." + running + ".tmp", true},
        {"session.12x.tmp", true},               {"session..tmp", true},
        {"other." + gone + ".tmp", true},        {"session." + gone + ".toml.tmp", true},
        {"session." + gone + ".bak", true},
    };
    // Each leftover holds the start of a half-written save.
    for (const Leftover& l : leftovers) write_bytes(folder / l.name, "queue = [\"/half");
    // Not a plain file: not a save's.
    ASSERT_EQ(mkfifo((folder / ("session." + also_gone + ".tmp")).c_str(), 0600), 0);
    const SessionRecord record = record_with_queue({"/a.mp3"});
    SessionWriter writer(std::nullopt);
    ASSERT_TRUE(writer.save(record, folder / "session.toml").ok());
    for (const Leftover& l : leftovers) EXPECT_EQ(fs::exists(folder / l.name), l.stays) << l.name;
    // A FIFO with a gone pid's name is still left, because it is not a regular file.
    EXPECT_TRUE(fs::is_fifo(folder / ("session." + also_gone + ".tmp")));
    EXPECT_EQ(read_bytes(folder / "session.toml"), session_text(record).value());
}

TEST(SessionSave, UnreadableFileIsKeptOnlyOnceTheReplacementIsReady) {
    TempFolder folder;
    const fs::path session = folder / "session.toml";
    const std::string broken = "volume = \"loud\"\n";
    write_bytes(session, broken);
    SessionWriter writer(load_session(session).unreadable);
    // A failing save (no temporary file can be made) leaves the file where it is.
    const fs::path temporary = folder / ("session." + std::to_string(getpid()) + ".tmp");
    fs::create_directory(temporary);
    // The save fails before its replacement exists, so the broken file is neither moved nor
    // changed.
    EXPECT_FALSE(writer.save(SessionRecord{}, session).ok());
    EXPECT_EQ(read_bytes(session), broken);
    EXPECT_FALSE(fs::exists(folder / "session-unreadable.toml"));
    fs::remove(temporary);
    ASSERT_TRUE(writer.save(SessionRecord{}, session).ok());
    // Once a save succeeds, the broken file is kept aside under the first free name.
    EXPECT_EQ(read_bytes(folder / "session-unreadable.toml"), broken);
}

// ---- Crash safety ----------------------------------------------------------------------------

TEST(SessionCrash, KilledSaverAlwaysLeavesOneWholeFile) {
    TempFolder folder;
    const fs::path session = folder / "session.toml";
    // Two contents of very different sizes, so that a torn or truncated write shows.
    SessionRecord big;
    // 400 paths with quotes of both kinds make big far longer than small, so a truncated or mixed
    // file cannot match either text.
    for (int i = 0; i < 400; ++i) big.queue.push_back("/music/album " + std::to_string(i) + "/track 'x' \"y\".flac");
    big.current = 399;
    big.volume = 0.3f;
    SessionRecord small = record_with_queue({"/one.mp3"});
    small.dark_mode = true;
    const std::string big_text = session_text(big).value();
    const std::string small_text = session_text(small).value();
    ASSERT_TRUE(SessionWriter(std::nullopt).save(small, session).ok());

    // Seeded from random_device, so each run tries different kill times.
    std::mt19937 random(std::random_device{}());
    // A save with its fsync takes some milliseconds: kill anywhere within the first few.
    std::uniform_int_distribution<int> delay_us(0, 40000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    int kills = 0, changed = 0, left_temporary = 0;
    std::string before = small_text;
    // At most 500 rounds, and none started after 25 seconds.
    for (int round = 0; round < 500 && std::chrono::steady_clock::now() < deadline; ++round) {
        // The child starts with the content not on disk, so every save it finishes changes the file.
        const bool big_first = before == small_text;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child is killed if the test process dies, so no saver outlives the test.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            SessionWriter writer(std::nullopt);
            // The child saves the two records in turn until it is killed, starting with the one
            // not on disk.
            for (bool use_big = big_first;; use_big = !use_big) (void)writer.save(use_big ? big : small, session);
        }
        usleep(static_cast<useconds_t>(delay_us(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must have died of this kill, not of a failure of its own.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++kills;

        const std::string bytes = read_bytes(session);
        // After every kill the file must be one of the two whole texts, never a mix or a
        // truncation.
        ASSERT_TRUE(bytes == big_text || bytes == small_text)
            << "after kill " << kills << " the file holds " << bytes.size() << " bytes";
        if (bytes != before) ++changed;
        before = bytes;
        const LoadedSession loaded = load_session(session);
        ASSERT_EQ(loaded.notice, "");
        // The file must also load cleanly, with the queue length of the text it holds.
        ASSERT_EQ(loaded.session.queue.size(), bytes == big_text ? 400u : 1u);
        // A kill between creating the temporary file and the rename leaves session.<child
        // pid>.tmp; it is counted and removed so the next round starts clean.
        const fs::path temporary = folder / ("session." + std::to_string(child) + ".tmp");
        if (fs::exists(temporary)) ++left_temporary, fs::remove(temporary);
    }
    std::printf("kills survived: %d (file replaced in %d rounds; killed mid-save with a temporary left: %d)\n",
                kills, changed, left_temporary);
    // The kill count is also recorded as a test property, where the test's report can show it.
    RecordProperty("kills", kills);
    EXPECT_GE(kills, 200);
    EXPECT_GT(changed, 0) << "no save ever completed";
    EXPECT_GT(left_temporary, 0) << "no kill landed inside a save";
}

}  // namespace
}  // namespace vesnel::session
