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

// True when any raw argument (program path included) is exactly "--headless".
bool has_headless_flag(std::span<const std::string> raw_args);

}  // namespace vesnel::shell
