/*
 * Tests the command-line handling in vesnel::shell against fixed tables. Each row of cases() is
 * fed to parse_command_line and must yield either the exact fields of an Accepted line or the
 * exact error text. absolute_paths is checked by joining relative paths to a given working folder
 * and comparing the result byte for byte. has_headless_flag is checked on raw argument vectors.
 * The rows pin down the parser's rules: an argument that begins with "--" is an option only when
 * it is valid UTF-8, "--" ends the options, a value option takes the next argument whatever it is,
 * the last value wins and the first error wins.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "main/command_line.h"

namespace vesnel::shell {
namespace {

using Args = std::vector<std::string>;
using std::filesystem::path;

// The expected parse, field for field. Designated initializers must follow the declaration order,
// so reordering these fields breaks every row that names more than one of them.
struct Accepted {
    // Paths keep the order and duplicates they were given in, including empty ones.
    std::vector<path> paths;
    bool headless = false;
    // Compared with ==, so it is nullopt when --seconds is absent and an exact double otherwise:
    // "2.5E-1" must give exactly 0.25.
    std::optional<double> seconds;
    std::optional<path> snapshot;
    std::optional<path> config_dir;
    std::optional<path> report;
};

// One table row; name labels the row in failure output through SCOPED_TRACE.
struct Case {
    const char* name;
    Args args;
    // When this is nullopt the parse must fail and error must match it exactly; when it is set,
    // error is left empty and is not read.
    std::optional<Accepted> accepted;  // the parsed line, or
    std::string error;                 // the error text
};

// About 4.94e-324. The matching row shows that the parser keeps a subnormal value, while "1e-400"
// rounds to zero and is rejected as not positive.
const double smallest_subnormal = std::numeric_limits<double>::denorm_min();

// Builds a new table on each call. The rows fall into four groups: accepted lines, --seconds
// values, missing values and unknown options.
std::vector<Case> cases() {
    // For --seconds, "inf", "NAN" and "1e400" parse but fail the range check with the
    // positive-and-finite text. "0x10", "nan(1)", " 5" and "1_000" fail earlier as invalid float
    // literals, and "" has its own message.
    return {
        {"no arguments", {}, Accepted{}},
        {"paths in order", {"a.mp3", "dir", "b.flac"}, Accepted{.paths = {"a.mp3", "dir", "b.flac"}}},
        {"headless", {"--headless"}, Accepted{.headless = true}},
        {"headless twice", {"--headless", "x", "--headless"}, Accepted{.paths = {"x"}, .headless = true}},
        {"single dash words are paths", {"-h", "-", "-x.mp3"}, Accepted{.paths = {"-h", "-", "-x.mp3"}}},
        {"empty and one-byte arguments are paths", {"", "a"}, Accepted{.paths = {"", "a"}}},
        {"invalid UTF-8 is a path", {"\xff\xfe.mp3"}, Accepted{.paths = {"\xff\xfe.mp3"}}},
        {"invalid UTF-8 starting with -- is a path", {"--\xff", "--headless\x80"},
         Accepted{.paths = {"--\xff", "--headless\x80"}}},
        {"overlong and surrogate encodings are not text", {"--\xc0\xad", "--\xed\xa0\x80"},
         Accepted{.paths = {"--\xc0\xad", "--\xed\xa0\x80"}}},
        {"option cut short at end is not text", {"--x\xe2\x82"}, Accepted{.paths = {"--x\xe2\x82"}}},
        {"valid UTF-8 starting with -- is an option", {"--héadless"}, std::nullopt, "Unknown option: --héadless"},
        {"end of options", {"--", "--headless", "a.mp3", "--seconds", "--\xff"},
         Accepted{.paths = {"--headless", "a.mp3", "--seconds", "--\xff"}}},
        {"end of options twice", {"--", "--"}, Accepted{.paths = {"--"}}},
        {"report takes the next argument whatever it is", {"--report", "--headless"},
         Accepted{.report = path("--headless")}},
        {"option values may be empty or invalid text",
         {"--snapshot", "", "--config-dir", "\xff", "--report", "--"},
         Accepted{.snapshot = path(""), .config_dir = path("\xff"), .report = path("--")}},
        {"last value wins", {"--snapshot", "one.png", "--snapshot", "two.png", "--seconds", "1", "--seconds", "3"},
         Accepted{.seconds = 3.0, .snapshot = path("two.png")}},
        {"all options", {"--headless", "--seconds", "2.5", "--config-dir", "cfg", "--report", "r.txt", "x.mp3"},
         Accepted{.paths = {"x.mp3"}, .headless = true, .seconds = 2.5, .config_dir = path("cfg"),
                  .report = path("r.txt")}},

        // --seconds values
        {"seconds 1e3", {"--seconds", "1e3"}, Accepted{.seconds = 1000.0}},
        {"seconds +5", {"--seconds", "+5"}, Accepted{.seconds = 5.0}},
        {"seconds 5. and .5", {"--seconds", "5.", "--seconds", ".5"}, Accepted{.seconds = 0.5}},
        {"seconds 2.5E-1", {"--seconds", "2.5E-1"}, Accepted{.seconds = 0.25}},
        {"seconds smallest subnormal", {"--seconds", "4.9406564584124654e-324"},
         Accepted{.seconds = smallest_subnormal}},
        {"seconds 0", {"--seconds", "0"}, std::nullopt, "--seconds must be positive and finite"},
        {"seconds -1", {"--seconds", "-1"}, std::nullopt, "--seconds must be positive and finite"},
        {"seconds -0", {"--seconds", "-0.0"}, std::nullopt, "--seconds must be positive and finite"},
        {"seconds inf", {"--seconds", "inf"}, std::nullopt, "--seconds must be positive and finite"},
        {"seconds Infinity", {"--seconds", "Infinity"}, std::nullopt, "--seconds must be positive and finite"},
        {"seconds -INF", {"--seconds", "-INF"}, std::nullopt, "--seconds must be positive and finite"},
        {"seconds NAN", {"--seconds", "NAN"}, std::nullopt, "--seconds must be positive and finite"},
        {"seconds overflow to infinity", {"--seconds", "1e400"}, std::nullopt,
         "--seconds must be positive and finite"},
        {"seconds underflow to zero", {"--seconds", "1e-400"}, std::nullopt, "--seconds must be positive and finite"},
        {"seconds empty", {"--seconds", ""}, std::nullopt, "cannot parse float from empty string"},
        {"seconds abc", {"--seconds", "abc"}, std::nullopt, "invalid float literal"},
        {"seconds leading space", {"--seconds", " 5"}, std::nullopt, "invalid float literal"},
        {"seconds trailing space", {"--seconds", "5 "}, std::nullopt, "invalid float literal"},
        {"seconds hex", {"--seconds", "0x10"}, std::nullopt, "invalid float literal"},
        {"seconds nan with payload", {"--seconds", "nan(1)"}, std::nullopt, "invalid float literal"},
        {"seconds infinit", {"--seconds", "infinit"}, std::nullopt, "invalid float literal"},
        {"seconds lone sign", {"--seconds", "+"}, std::nullopt, "invalid float literal"},
        {"seconds two signs", {"--seconds", "+-5"}, std::nullopt, "invalid float literal"},
        {"seconds lone point", {"--seconds", "."}, std::nullopt, "invalid float literal"},
        {"seconds exponent without digits", {"--seconds", "1e"}, std::nullopt, "invalid float literal"},
        {"seconds exponent without mantissa", {"--seconds", "e5"}, std::nullopt, "invalid float literal"},
        {"seconds digit separator", {"--seconds", "1_000"}, std::nullopt, "invalid float literal"},
        {"seconds comma", {"--seconds", "2,5"}, std::nullopt, "invalid float literal"},
        {"seconds invalid UTF-8", {"--seconds", "5\xff"}, std::nullopt, "invalid float literal"},
        {"seconds takes an option as its value", {"--seconds", "--headless"}, std::nullopt, "invalid float literal"},

        // missing values
        {"report last", {"--report"}, std::nullopt, "--report requires a path"},
        {"snapshot last", {"x", "--snapshot"}, std::nullopt, "--snapshot requires a PNG path"},
        {"config-dir last", {"--config-dir"}, std::nullopt, "--config-dir requires a path"},
        {"seconds last", {"--headless", "--seconds"}, std::nullopt, "--seconds requires a number"},

        // unknown options
        {"unknown option", {"--verbose"}, std::nullopt, "Unknown option: --verbose"},
        {"option with equals", {"--seconds=5"}, std::nullopt, "Unknown option: --seconds=5"},
        {"option in capitals", {"--Headless"}, std::nullopt, "Unknown option: --Headless"},
        {"option with a third dash", {"---headless"}, std::nullopt, "Unknown option: ---headless"},
        {"option with a suffix", {"--headlessly"}, std::nullopt, "Unknown option: --headlessly"},
        {"path before an unknown option", {"a.mp3", "--x"}, std::nullopt, "Unknown option: --x"},
        {"first error wins", {"--bogus", "--seconds"}, std::nullopt, "Unknown option: --bogus"},
        {"error before end of options", {"--seconds", "0", "--", "--headless"}, std::nullopt,
         "--seconds must be positive and finite"},
    };
}

// Runs every row in one test; the scoped trace names the row that failed.
TEST(ParseCommandLine, EveryCase) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Result<CommandLine> line = parse_command_line(c.args);
        if (!c.accepted) {
            // ASSERT returns from the whole test, so one wrongly accepted row stops the rows after
            // it.
            ASSERT_FALSE(line.ok());
            EXPECT_EQ(line.error(), c.error);
            continue;
        }
        // Prints the parser's own message when a row that should pass is refused.
        ASSERT_TRUE(line.ok()) << line.error();
        const Accepted& want = *c.accepted;
        EXPECT_EQ(line->paths, want.paths);
        EXPECT_EQ(line->headless, want.headless);
        // optional<double> equality: nullopt equals only nullopt, and a present value must match
        // exactly.
        EXPECT_EQ(line->seconds, want.seconds);
        EXPECT_EQ(line->snapshot, want.snapshot);
        EXPECT_EQ(line->config_dir, want.config_dir);
        EXPECT_EQ(line->report, want.report);
        // Byte for byte, not just equal as paths.
        for (std::size_t i = 0; i < line->paths.size() && i < want.paths.size(); ++i)
            EXPECT_EQ(line->paths[i].native(), want.paths[i].native());
    }
}

// Working folder "/home/u/music". The rows show that "." segments and doubled slashes are dropped,
// while ".." is kept, a trailing slash stays, an absolute path is returned untouched, invalid
// UTF-8 bytes pass through and an empty path stays empty.
TEST(AbsolutePaths, JoinTheWorkingFolderLexically) {
    struct PathCase {
        path given;
        path made;
    };
    // Each row gives the path as passed on the command line and the exact bytes expected back.
    const std::vector<PathCase> cases = {
        {"tone10.flac", "/home/u/music/tone10.flac"},
        {"./a/./b.mp3", "/home/u/music/a/b.mp3"},
        {"../other/x.mp3", "/home/u/music/../other/x.mp3"},  // a link on the way decides where ".." goes
        {"link/../x.mp3", "/home/u/music/link/../x.mp3"},
        {"dir/", "/home/u/music/dir/"},
        {".", "/home/u/music"},
        {"a//b.mp3", "/home/u/music/a/b.mp3"},
        {"/abs/./kept as given.mp3", "/abs/./kept as given.mp3"},
        {"caf\xC3\xA9 \xFF.mp3", "/home/u/music/caf\xC3\xA9 \xFF.mp3"},
        {"", ""},
    };
    // All paths go through one call, so the test also checks that the output keeps the input
    // order.
    std::vector<path> given;
    for (const PathCase& c : cases) given.push_back(c.given);
    const std::vector<path> made = absolute_paths(given, "/home/u/music");
    // One output for each input, the empty path included.
    ASSERT_EQ(made.size(), cases.size());
    // Compares native strings so that normalisation differences count; on failure the given path
    // is streamed.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(made[i].native(), cases[i].made.native()) << cases[i].given;
}

// The flag is looked for anywhere in the raw vector, even after "--" or as the value of --seconds
// or --report, where parse_command_line would read it as a path or a value.
TEST(HasHeadlessFlag, MatchesOnlyTheExactBytes) {
    struct {
        Args raw;
        // Whether the exact argument "--headless" appears in raw.
        bool expected;
    } table[] = {
        {{"vesnel"}, false},
        {{}, false},
        {{"vesnel", "--headless"}, true},
        {{"vesnel", "--seconds", "--headless"}, true},
        {{"vesnel", "--report", "--headless"}, true},
        {{"vesnel", "--", "--headless"}, true},
        {{"--headless"}, true},  // the program path counts too
        {{"vesnel", "--Headless", "-headless", "--headless ", "--headless=1", "headless"}, false},
        {{"vesnel", std::string("--headless\0", 11)}, false},
        {{"vesnel", "--headless\xff"}, false},
    };
    // Only exact bytes match: capitals, one dash, a trailing space, "=1", a trailing NUL (the
    // length-11 string) or a trailing 0xFF byte all give false.
    for (const auto& row : table) {
        std::string shown;
        // Brackets each argument so that empty arguments and trailing spaces are visible in the
        // failure message.
        for (const std::string& a : row.raw) shown += "[" + a + "]";
        EXPECT_EQ(has_headless_flag(row.raw), row.expected) << shown;
    }
}

}  // namespace
}  // namespace vesnel::shell
