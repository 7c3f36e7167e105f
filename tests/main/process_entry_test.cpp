#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Long enough for any machine; only a process stuck on a box gets near it.
constexpr auto hang_limit = 30s;

fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "vesnel-entry-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The environment of this process with some variables replaced (a value) or removed (none).
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!changes.count(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

// One run of the executable, its standard output and error caught in files.
class ChildRun {
public:
    ChildRun(const std::vector<std::string>& args, const std::vector<std::string>& env) : dir_(make_temp_dir()) {
        std::vector<std::string> argv_text{VESNEL_BINARY};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text = env;
        std::vector<char*> envp;
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int rc = posix_spawn(&pid_, argv_text[0].c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + argv_text[0]);
    }
    ~ChildRun() {
        if (!finished()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        fs::remove_all(dir_);
    }

    // Waits up to limit for the process to end; false when it is still running.
    bool wait(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!finished()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    bool finished() {
        if (done_) return true;
        done_ = waitpid(pid_, &status_, WNOHANG) == pid_;
        return done_;
    }
    bool exited() const { return done_ && WIFEXITED(status_); }
    int exit_code() const { return WEXITSTATUS(status_); }
    std::string describe_end() const {
        if (!done_) return "still running";
        if (WIFSIGNALED(status_)) return "killed by signal " + std::to_string(WTERMSIG(status_));
        return "exit code " + std::to_string(WEXITSTATUS(status_));
    }
    std::string out() const { return read_file(dir_ / "out"); }
    std::string err() const { return read_file(dir_ / "err"); }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool done_ = false;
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
    fs::path config = make_temp_dir();
    ChildRun run({"--config-dir", config.string(), "--seconds", "1"}, environment_with({}));
    ASSERT_TRUE(run.wait(hang_limit));
    ASSERT_TRUE(run.exited()) << run.describe_end();
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(run.err(), "");
    fs::remove_all(config);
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
