/*
 * Starts a program with posix_spawn, with standard input from /dev/null and standard output and
 * error sent into two pipes, each emptied into a string by its own reader thread. wait polls the
 * child every 10 ms until it ends or the deadline passes, then sends SIGKILL and reaps it; only
 * after that are the readers joined and the strings copied out. The destructor runs wait with a
 * zero timeout when no wait has run yet.
 */
#include "process_util.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace vesnel::testing {
namespace {

// Appends until end of file or a read error, retrying reads cut short by a signal; end of file
// arrives only once every copy of the write end is closed.
void drain(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; only the copies placed on
    // descriptors 1 and 2 survive exec.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (rc != 0) {
        ::close(out_fd_);
        ::close(err_fd_);
        throw std::runtime_error("posix_spawn failed for " + argv.at(0));
    }
    out_reader_ = std::thread(drain, out_fd_, std::ref(out_));
    err_reader_ = std::thread(drain, err_fd_, std::ref(err_));
}

ChildProcess::~ChildProcess() {
    if (!waited_) (void)wait(std::chrono::milliseconds(0));
}

ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout) {
    ProcessResult result;
    waited_ = true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // A zero timeout, as the destructor uses, kills without counting as a timeout.
            result.timed_out = timeout.count() > 0;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = out_;
    result.err = err_;
    return result;
}

ProcessResult run_process(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
    ChildProcess child(std::move(argv));
    return child.wait(timeout);
}

int run_shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vesnel::testing
