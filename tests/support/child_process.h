#pragma once
// Runs a program as a child process for tests. Its standard output and error go to files, so
// a test can read them while the child still runs, and act meanwhile (kill a server, press a
// key) before it waits for the end.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesnel::testing {

// This process's environment with some variables replaced (a value) or removed (none).
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes);

struct ProcessResult {
    int exit_code = -1;  // -1 when it did not exit by itself
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // Starts argv[0] (a path) with this process's environment, or `env`; standard input is
    // /dev/null.
    explicit ChildProcess(std::vector<std::string> argv,
                          std::optional<std::vector<std::string>> env = std::nullopt);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();  // kills a child that still runs

    pid_t pid() const { return pid_; }
    bool finished();
    // Waits up to `limit` for the end; false while it still runs.
    bool wait(std::chrono::milliseconds limit);
    bool exited() const;
    int exit_code() const;
    std::string describe_end() const;  // "exit code N", "killed by signal N" or "still running"
    std::string out() const;
    std::string err() const;
    // Waits up to `limit`, then kills a child that still runs, and gives what it left.
    ProcessResult finish(std::chrono::milliseconds limit);

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool done_ = false;
};

// Starts and finishes in one call.
ProcessResult run_process(std::vector<std::string> argv, std::chrono::milliseconds limit);

// Runs a shell command line (for the test-service helpers); its exit status.
int run_shell(const std::string& command);

// Ends a process that is not this one's child (a recorder a service helper left running):
// SIGTERM, then waits up to `limit` until it is gone or a zombie; whether it ended.
bool stop_process(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace vesnel::testing
