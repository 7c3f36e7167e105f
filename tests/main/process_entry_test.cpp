#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using vesnel::testing::environment_with;

// Long enough for any machine; only a process stuck on a box gets near it.
constexpr auto hang_limit = 30s;

// One run of the executable with the given arguments and environment.
class ChildRun : public vesnel::testing::ChildProcess {
public:
    ChildRun(const std::vector<std::string>& args, std::vector<std::string> env)
        : ChildProcess(with_binary(args), std::move(env)) {}

private:
    static std::vector<std::string> with_binary(const std::vector<std::string>& args) {
        std::vector<std::string> argv{VESNEL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

std::string shown(const std::vector<std::string>& args) {
    std::string text = "vesnel";
    for (const std::string& a : args) text += " [" + a + "]";
    return text;
}

// With --headless anywhere among the arguments no box may appear, display or not: a box would
// keep the process waiting, so a run that does not end is the sign of one.
TEST(ProcessEntry, HeadlessFailuresPrintOneLineAndExitOne) {
    struct {
        std::vector<std::string> args;
        std::string error;
    } table[] = {
        {{"--headless", "--seconds"}, "--seconds requires a number"},
        {{"--seconds", "--headless"}, "invalid float literal"},
        {{"--headless", "--report"}, "--report requires a path"},
        {{"--report", "--headless", "--seconds"}, "--seconds requires a number"},
        {{"--seconds", "0", "--", "--headless"}, "--seconds must be positive and finite"},
        {{"--frobnicate", "--", "--headless"}, "Unknown option: --frobnicate"},
        {{"--headless", "--snapshot"}, "--snapshot requires a PNG path"},
        {{"--headless", "a.mp3", "--config-dir"}, "--config-dir requires a path"},
        {{"--seconds", "", "--headless"}, "cannot parse float from empty string"},
    };
    std::vector<std::string> env = environment_with({});
    for (const auto& row : table) {
        SCOPED_TRACE(shown(row.args));
        ChildRun run(row.args, env);
        ASSERT_TRUE(run.wait(hang_limit)) << "did not end: a failure box is waiting";
        ASSERT_TRUE(run.exited()) << run.describe_end();
        EXPECT_EQ(run.exit_code(), 1);
        EXPECT_EQ(run.err(), "Rovu: " + row.error + "\n");
        EXPECT_EQ(run.out(), "");
    }
}

// Without a display the box is skipped, and Qt must not get the chance to abort the process.
TEST(ProcessEntry, NoReachableDisplaySkipsTheBox) {
    std::optional<std::string> displays[] = {std::nullopt, ":9876", "", "unix:/nonexistent/socket:0"};
    for (const auto& display : displays) {
        SCOPED_TRACE(display ? "DISPLAY=" + *display : "DISPLAY unset");
        ChildRun run({"--seconds"}, environment_with({{"DISPLAY", display}, {"WAYLAND_DISPLAY", std::nullopt}}));
        ASSERT_TRUE(run.wait(hang_limit));
        ASSERT_TRUE(run.exited()) << run.describe_end();
        EXPECT_EQ(run.exit_code(), 1);
        EXPECT_EQ(run.err(), "Rovu: --seconds requires a number\n");
    }
}

TEST(ProcessEntry, SuccessExitsZeroAndStaysQuiet) {
    vesnel::testing::TempDir config("vesnel-entry");
    ChildRun run({"--config-dir", config.path().string(), "--seconds", "1"}, environment_with({}));
    ASSERT_TRUE(run.wait(hang_limit));
    ASSERT_TRUE(run.exited()) << run.describe_end();
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(run.err(), "");
}

// Runs a helper to the end and returns its standard output, or nothing when it failed.
std::optional<std::string> run_tool(const std::vector<std::string>& args) {
    std::string command;
    for (const std::string& a : args) command += "'" + a + "' ";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[256];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    return pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

TEST(ProcessEntry, FailureBoxShowsAndIsDismissedWithAKey) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (the test services provide one)";

    // Under TSan, Qt's own threads (xcb event queue, D-Bus) meet through futexes TSan cannot see,
    // which it reports as races inside Qt; the box path runs none of our threads.
    ChildRun run({"--seconds"}, environment_with({{"TSAN_OPTIONS", "report_bugs=0"}}));
    std::optional<std::string> found =
        run_tool({"timeout", "20", "xdotool", "search", "--sync", "--name", "^Vesnel could not start$"});
    ASSERT_TRUE(found) << "no window titled \"Vesnel could not start\" appeared; process: " << run.describe_end();
    std::string window = found->substr(0, found->find('\n'));

    // The box keeps the process waiting until it is dismissed.
    EXPECT_FALSE(run.finished());
    EXPECT_EQ(run.err(), "Rovu: --seconds requires a number\n");

    // The key may reach the box before it takes input, so press until it closes. xdotool may
    // report the window gone when the box closes between key press and release.
    for (int attempt = 0; attempt < 20 && !run.finished(); ++attempt) {
        run_tool({"xdotool", "key", "--window", window, "Return"});
        run.wait(1s);
    }
    ASSERT_TRUE(run.wait(hang_limit)) << "the box did not close on Return";
    ASSERT_TRUE(run.exited()) << run.describe_end();
    EXPECT_EQ(run.exit_code(), 1);
    EXPECT_EQ(run.err(), "Rovu: --seconds requires a number\n");
    EXPECT_EQ(run.out(), "");
}

}  // namespace
