#pragma once
// Runs a program as a child process for tests: its standard output and error are collected,
// and the test can act (kill a server, switch a sink) while it runs.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vesnel::testing {

struct ProcessResult {
    int exit_code = -1;    // -1 when it did not exit normally
    int signal = 0;        // the signal that ended it, 0 when it exited
    bool timed_out = false;
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // Starts argv[0] (a path) with argv; standard input is /dev/null.
    explicit ChildProcess(std::vector<std::string> argv);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();  // kills a child that is still running

    int pid() const { return pid_; }
    // Waits for the child to end; kills it (SIGKILL) after `timeout`.
    ProcessResult wait(std::chrono::milliseconds timeout);

private:
    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    std::thread out_reader_;
    std::thread err_reader_;
    bool waited_ = false;
};

// Starts and waits in one call.
ProcessResult run_process(std::vector<std::string> argv, std::chrono::milliseconds timeout);

// Runs a shell command line (for the test-service helpers); returns its exit status.
int run_shell(const std::string& command);

}  // namespace vesnel::testing
