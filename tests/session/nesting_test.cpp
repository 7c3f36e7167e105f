// The depth guard in front of the TOML reader: deep files are refused wherever the reader would
// descend, on any stack, and nothing in strings or comments counts.

#include <gtest/gtest.h>

#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "session/nesting.h"
#include "session/session.h"
#include "support/temp_dir.h"

namespace vesnel::session {
namespace {

// Joins n copies of part with separator between them. For example, repeat("a", 3, ".") is "a.a.a",
// and n of 0 gives an empty string.
std::string repeat(std::string_view part, std::size_t n, std::string_view separator = "") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += separator;
        out += part;
    }
    return out;
}

struct NestingCase {
    const char* name;
    std::string text;
    std::optional<std::size_t> offset;  // where the 33rd level starts; none: within the limit
};

// The limit is 32, so each expected offset is the byte where the 33rd level opens. A key counts as
// one level, and so does each dotted part, each bracket and each inline-table brace. For example,
// in "a = [[[...", a is level 1 and the bracket at 4 + k is level 2 + k. Level 33 is then k = 31,
// at byte 35.
TEST(Nesting, ExcessIsFoundWhereTheReaderWouldDescend) {
    // For a 40-part header "[a.a...", part k starts at 1 + 2k. Part 32 is the 33rd level, at byte
    // 65. With "[[", the array of tables takes one level, so part 31 is already the 33rd level, at
    // 2 + 62 = 64. In the quoted-key case each "'x' . " takes 6 bytes, so part 32 starts at 32 *
    // 6.
    const std::vector<NestingCase> cases = {
        {"top-level keys", "volume = 0.5\nqueue = ['/a', \"/b\"]\n[repeat]\nall = {}\n", std::nullopt},
        {"32 levels: a 31-part header and a key", "[" + repeat("a", 31, ".") + "]\nz = 1\n", std::nullopt},
        {"33 levels: a 31-part header and a 2-part key", "[" + repeat("a", 31, ".") + "]\nz.y = 1\n", 66},
        {"a dotted key", repeat("a", 40, ".") + " = 1\n", 64},
        {"a dotted key with quoted parts and spaces", repeat("'x'", 40, " . ") + " = 1\n", 32 * 6},
        {"a table header", "[" + repeat("a", 40, ".") + "]\n", 65},
        {"an array-of-tables header counts its array", "[[" + repeat("a", 40, ".") + "]]\n", 64},
        {"arrays", "a = " + repeat("[", 40) + repeat("]", 40) + "\n", 35},
        {"arrays across lines with comments",
         "a = [ # [[[[\n" + repeat("[\n", 39) + repeat("]", 40) + "\n", 13 + 30 * 2},
        {"inline tables count their keys", "a = " + repeat("{b=", 20) + "1" + repeat("}", 20) + "\n", 4 + 15 * 3 + 1},
        {"the header's depth carries to its keys", "[a.b]\nc = " + repeat("[", 30) + repeat("]", 30) + "\n", 39},
        {"a later header starts over",
         "[" + repeat("a", 31, ".") + "]\n[d]\ne = " + repeat("[", 30) + repeat("]", 30) + "\n", std::nullopt},
        {"brackets, dots and quotes inside strings and comments",
         "x = \"" + repeat("[{.", 40) + "\\\"[\"  # " + repeat("[", 40) + "\n'" + repeat("a", 40, ".") +
             "' = '" + repeat("{", 40) + "'\ny = \"\"\"\n" + repeat("[", 40) + "\n\"\"\"\nz = '''" +
             repeat("[", 40) + "''''\n",
         std::nullopt},
        {"a multi-line string ending in extra quotes", "a = \"\"\"x\"\"\"\"\"\nb = " + repeat("[", 33) + "\n", 49},
    };
    for (const NestingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ExcessNesting> excess = find_excess_nesting(c.text, 32);
        // The offset is only read when it exists, so a mismatch in presence must stop the case
        // here.
        ASSERT_EQ(excess.has_value(), c.offset.has_value());
        if (excess) {
            // On a mismatch, the message shows the 20 bytes from the reported offset, so the place
            // the guard chose can be seen.
            EXPECT_EQ(excess->offset, *c.offset) << c.text.substr(excess->offset, 20);
        }
    }
}

TEST(Nesting, AnyBytesEndTheScan) {
    // Stray and unbalanced brackets, quotes left open, NULs: the scan ends and finds no excess.
    const std::vector<std::string> texts = {
        "]]]]}}}}", "a = [,,,,]", "a = {,,=,}", "a = \"open\n[[[[", "a = '''open", "[[", "=\n=\n= [",
        std::string("a = [\0\0\0]", 10), "a = { b = [ } ]", "\xFF\xFE = 1",
    };
    // The NUL case is built with an explicit length of 10, because a plain literal would end at
    // its first NUL.
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(find_excess_nesting(text, 32).has_value());
    }
}

// load_session on a thread whose stack is far smaller than the usual ones.
LoadedSession load_on_small_stack(const std::filesystem::path& path) {
    // Job lives on this function's stack and outlives the thread, because the thread is joined
    // before the function returns.
    struct Job {
        std::filesystem::path path;
        LoadedSession loaded;
    } job{path, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The stack is 256 KiB, while the files below nest 31,000 levels. Loading them on this thread
    // shows that the depth is refused without one stack frame per level.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* j = static_cast<Job*>(arg);
            j->loaded = load_session(j->path);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    // If the thread was never created there is nothing to join, and the default LoadedSession is
    // returned.
    EXPECT_EQ(started, 0);
    if (started == 0) pthread_join(thread, nullptr);
    return job.loaded;
}

// The expected column is the 1-based column where the 33rd level begins, one past the 0-based
// offsets above. For example, a dotted key's offset of 64 becomes column 65.
TEST(Nesting, DeepSessionFilesAreRestoreErrorsOnASmallStack) {
    struct DeepFile {
        const char* name;
        std::string text;
        const char* first_line;
    };
    const std::vector<DeepFile> files = {
        {"a dotted key of 31,000 parts", repeat("a", 31000, ".") + " = 1\n", "line 1, column 65"},
        {"a table header as deep", "[" + repeat("a", 31000, ".") + "]\n", "line 1, column 66"},
        {"arrays as deep", "a = " + repeat("[", 31000) + repeat("]", 31000) + "\n", "line 1, column 36"},
        {"inline tables as deep", "a = " + repeat("{a=", 31000) + "1" + repeat("}", 31000) + "\n", "line 1, column 51"},
    };
    ::vesnel::testing::TempDir folder("vesnel-nesting");
    for (const DeepFile& f : files) {
        SCOPED_TRACE(f.name);
        const std::filesystem::path path = folder / "session.toml";
        // Opening in binary mode with trunc replaces the previous case's file byte for byte.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << f.text;
        const LoadedSession loaded = load_on_small_stack(path);
        EXPECT_TRUE(loaded.unreadable.has_value());
        // 0.8 is the default volume, so nothing of the deep file was taken.
        EXPECT_EQ(loaded.session.volume, 0.8f);
        // The notice starts with the TOML reader's usual position header, so deep files look like
        // any other parse error.
        EXPECT_TRUE(loaded.notice.starts_with("Could not restore session: TOML parse error at " +
                                              std::string(f.first_line) + "\n"))
            << loaded.notice.substr(0, 200);
        EXPECT_TRUE(loaded.notice.ends_with("\nnested deeper than 32 levels")) << loaded.notice.substr(0, 200);
        // The 62 KB line is quoted only around the error.
        EXPECT_LT(loaded.notice.size(), 400u);
    }
}

}  // namespace
}  // namespace vesnel::session
