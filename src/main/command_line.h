#pragma once
// The command line: options and paths of one run.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace vesnel::shell {

// What the arguments asked for; paths and option values keep their bytes unchanged.
struct CommandLine {
    std::vector<std::filesystem::path> paths;       // files and folders, in command-line order
    bool headless = false;                          // run without a window
    std::optional<double> seconds;                  // time limit; finite and above 0 when present
    std::optional<std::filesystem::path> snapshot;  // window snapshot image (windowed runs)
    std::optional<std::filesystem::path> config_dir;  // folder holding session.toml
    std::optional<std::filesystem::path> report;    // diagnostic report file (headless runs)
};

// Parses the arguments (raw bytes, program path already left out); the first error ends parsing.
Result<CommandLine> parse_command_line(std::span<const std::string> args);

// `paths` made absolute against `working_dir`, lexically, so that a queue saved from one folder
// still plays from another: "." parts go; ".." parts, links and already absolute paths stay as
// they are, so each path names what it named from `working_dir`. An empty path stays empty.
std::vector<std::filesystem::path> absolute_paths(std::vector<std::filesystem::path> paths,
                                                  const std::filesystem::path& working_dir);

// True when any raw argument (program path included) is exactly "--headless".
bool has_headless_flag(std::span<const std::string> raw_args);

}  // namespace vesnel::shell
