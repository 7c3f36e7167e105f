/*
 * Turns the raw arguments into a CommandLine. Options are matched in one pass. "--headless" is a
 * flag. "--report", "--snapshot" and "--config-dir" take the next argument as a path. "--seconds"
 * takes a strictly checked positive decimal number. Any other argument is a path, unless it starts
 * with "--". absolute_paths later roots relative paths at a working directory, and
 * has_headless_flag scans the raw arguments without parsing them.
 */
#include "main/command_line.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "common/utf8.h"

namespace vesnel::shell {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII capitals in `text` are folded, so `lower_word` must already be lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

// Decimal float grammar: [sign] (inf | infinity | nan | mantissa [exponent]), where the
// mantissa is digits with an optional point and at least one digit. Everything strtod would
// add on top (spaces, hex, nan(...)) is refused. Any byte outside ASCII fails here, which is
// where a value that is not valid UTF-8 (read as text with U+FFFD in its place) ends.
bool matches_float_grammar(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::string_view rest = text.substr(i);
    // Tested on what follows the sign, so "-Inf" and "+NaN" match here.
    if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity") ||
        equals_ignoring_case(rest, "nan"))
        return true;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    // `digits` counts both sides of the point: ".5" and "5." pass, while "." and "e5" fail.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
        // "1e" and "1e+" are refused.
        if (exponent_digits == 0) return false;
    }
    return i == text.size();
}

Result<double> parse_seconds(const std::string& value) {
    if (value.empty()) return fail("cannot parse float from empty string");
    if (!matches_float_grammar(value)) return fail("invalid float literal");
    // from_chars takes no leading '+'.
    const char* first = value.data();
    const char* last = value.data() + value.size();
    if (*first == '+') ++first;
    double seconds = 0;
    auto [end, ec] = std::from_chars(first, last, seconds);
    // Out of range is an overflow to infinity or an underflow to zero: refused either way.
    if (ec == std::errc::result_out_of_range) return fail("--seconds must be positive and finite");
    if (ec != std::errc{} || end != last) return fail("invalid float literal");
    // !(seconds > 0) also refuses NaN, zero and negatives, so "nan" and "-inf" pass the grammar
    // but end here.
    if (!std::isfinite(seconds) || !(seconds > 0)) return fail("--seconds must be positive and finite");
    return seconds;
}

}  // namespace

Result<CommandLine> parse_command_line(std::span<const std::string> args) {
    CommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A non-UTF-8 argument is a path even if it starts with "--", because it is taken before
        // any option test.
        if (!is_valid_utf8(arg)) {
            line.paths.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            // After "--" every argument is a path, "--headless" included.
            for (std::size_t j = i + 1; j < args.size(); ++j) line.paths.emplace_back(args[j]);
            break;
        }
        if (arg == "--headless") {
            line.headless = true;
            continue;
        }
        std::optional<std::filesystem::path>* path_option = nullptr;
        const char* missing_text = nullptr;
        if (arg == "--report") {
            path_option = &line.report;
            missing_text = "--report requires a path";
        } else if (arg == "--snapshot") {
            path_option = &line.snapshot;
            missing_text = "--snapshot requires a PNG path";
        } else if (arg == "--config-dir") {
            path_option = &line.config_dir;
            missing_text = "--config-dir requires a path";
        }
        if (path_option) {
            // A repeated option keeps the last value, and the value may itself start with "--".
            if (i + 1 >= args.size()) return fail(missing_text);
            *path_option = std::filesystem::path(args[++i]);
            continue;
        }
        if (arg == "--seconds") {
            if (i + 1 >= args.size()) return fail("--seconds requires a number");
            Result<double> seconds = parse_seconds(args[++i]);
            if (!seconds) return fail(seconds.error());
            line.seconds = seconds.value();
            continue;
        }
        // Only "--" marks an option, so "-" and "-x" become paths.
        if (arg.size() >= 2 && arg[0] == '-' && arg[1] == '-') return fail("Unknown option: " + arg);
        line.paths.emplace_back(arg);
    }
    return line;
}

std::vector<std::filesystem::path> absolute_paths(std::vector<std::filesystem::path> paths,
                                                  const std::filesystem::path& working_dir) {
    for (std::filesystem::path& path : paths) {
        // Empty and absolute paths are left as they are.
        if (path.empty() || path.is_absolute()) continue;
        std::filesystem::path absolute = working_dir;
        // Iterating a path yields its elements. "." parts are dropped and ".." parts kept, so
        // "./a/../b" under "/w" becomes "/w/a/../b".
        for (const std::filesystem::path& part : path) {
            if (part != ".") absolute /= part;
        }
        path = std::move(absolute);
    }
    return paths;
}

// Unlike parse_command_line, this also finds "--headless" after "--" or as the value of a path
// option, and it never fails.
bool has_headless_flag(std::span<const std::string> raw_args) {
    for (const std::string& arg : raw_args)
        if (arg == "--headless") return true;
    return false;
}

}  // namespace vesnel::shell
