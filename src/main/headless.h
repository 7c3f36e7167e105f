#pragma once
// The headless run: plays the given files without a window and writes the diagnostic report.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/result.h"
#include "engine/records.h"
#include "main/command_line.h"
#include "session/session.h"

namespace vesnel::shell {

// What the watch loop learned from the engine's snapshots.
struct DiagnosticReport {
    bool played = false;
    std::uint32_t device_rate = 0;
    double last_position_seconds = 0.0;
    std::set<std::uint64_t> played_ids;
    std::uint64_t callback_underruns = 0;
    double wall_seconds = 0.0;
    std::vector<std::string> notices;  // every status text of the run, once, in order of first sight

    // Takes one snapshot into account; true when it ends the run (played, then ended).
    bool observe(const engine::EngineSnapshot& snapshot);
    // Takes one status text of the engine into account.
    void note(const std::string& notice);
    // The seven lines, each ending with a line feed. Line breaks and other control characters
    // of the notices are written as escapes (\n, \x1b), so that the report keeps its seven
    // lines and prints nothing a terminal would act on.
    std::string text() const;

private:
    std::unordered_set<std::string> noticed_;
};

// A notice as the report writes it: printable, on one line.
std::string escape_notice(std::string_view notice);

// Runs the headless mode. Fails when nothing played or the report could not be written.
Result<void> run_headless(const CommandLine& command_line, session::LoadedSession& loaded,
                          const std::filesystem::path& session_path);

}  // namespace vesnel::shell
