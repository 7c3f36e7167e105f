/*
 * Starts a program as a child with posix_spawn, with standard input from /dev/null and standard
 * output and error sent to files in a fresh temporary directory, so a test can read them at any
 * time. The child is reaped through waitpid. finished() checks without blocking and caches the end
 * in done_ and status_, which exited, exit_code and describe_end then read. finish waits, kills
 * the child on timeout, and bundles its code with both outputs. The destructor kills a live child
 * and removes the directory.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>

#include "support/poll.h"
#include "support/temp_dir.h"

// Declared here because the constructor passes it to posix_spawn when no env is given, and
// environment_with reads it.
extern char** environ;

namespace vesnel::testing {

// Keeps each NAME=VALUE entry whose name is not a key of changes, then appends each change that
// has a value. For example, {PATH: "/x", HOME: none} drops both old entries and adds only PATH=/x.
// An entry without '=' has its whole text compared as the name, because find gives npos.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!changes.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value) env.push_back(name + "=" + *value);
    }
    return env;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::optional<std::vector<std::string>> env) {
    // mkdtemp overwrites the trailing XXXXXX in place, so pattern then holds the created
    // directory's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "vesnel-child-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;

    std::vector<char*> args;
    // The pointers point into argv's own strings, which live until the constructor returns;
    // posix_spawn needs the array ended by nullptr.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (std::string& e : *env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These run in the child before the program starts: fd 0 from /dev/null, and fds 1 and 2 to
    // files created owner-only and truncated.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The quit signals at their defaults, whatever the test runner inherited (a background job
    // starts with SIGINT ignored, and the program keeps an inherited ignore).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // args[0] is used as a path; posix_spawn does not search PATH.
    const int rc = ::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), env ? envp.data() : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The attributes and file actions are destroyed before rc is checked, so a failed start leaks
    // neither.
    if (rc != 0) throw std::runtime_error("cannot start " + argv.at(0));
}

ChildProcess::~ChildProcess() {
    // A child that has already ended is reaped by finished(); otherwise it is killed and waited
    // for, so no zombie remains.
    if (!finished()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    std::error_code ignored;
    // The error_code overload keeps a removal failure from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ignored);
}

bool ChildProcess::finished() {
    // Once done_ is true, waitpid is not called again, because the child is already reaped and
    // status_ holds its end.
    if (!done_) done_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
    return done_;
}

bool ChildProcess::wait(std::chrono::milliseconds limit) {
    return poll_until([this] { return finished(); }, limit);
}

bool ChildProcess::exited() const { return done_ && WIFEXITED(status_); }
// finish checks exited() before using this.
int ChildProcess::exit_code() const { return WEXITSTATUS(status_); }

std::string ChildProcess::describe_end() const {
    if (!done_) return "still running";
    // A signal is checked first; any other ended status is reported as an exit code.
    if (WIFSIGNALED(status_)) return "killed by signal " + std::to_string(WTERMSIG(status_));
    return "exit code " + std::to_string(WEXITSTATUS(status_));
}

// Reads the whole file on each call, so it returns whatever the child has written so far.
std::string ChildProcess::out() const { return read_file(dir_ / "out"); }
std::string ChildProcess::err() const { return read_file(dir_ / "err"); }

ProcessResult ChildProcess::finish(std::chrono::milliseconds limit) {
    if (!wait(limit)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        // A child killed this way is not WIFEXITED, so the result's code becomes -1.
        done_ = true;
    }
    return {exited() ? exit_code() : -1, out(), err()};
}

ProcessResult run_process(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    // The result already holds copies of both outputs before the destructor removes the directory.
    ChildProcess child(std::move(argv));
    return child.finish(limit);
}

int run_shell(const std::string& command) {
    // On POSIX, std::system returns a wait status; a signal end gives -1.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool stop_process(pid_t pid, std::chrono::milliseconds limit) {
    // If kill fails, the process is taken as already gone.
    if (::kill(pid, SIGTERM) != 0) return true;
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    return poll_until(
        [&] {
            // "pid (name) state ...": the name may hold spaces, the state follows its ')'.
            const std::string text = read_file(stat);
            const std::size_t close = text.rfind(')');
            // A missing stat file gives empty text and no ')', so a process that is gone counts as
            // ended. Otherwise state Z, a zombie, counts as ended.
            return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
        },
        limit);
}

}  // namespace vesnel::testing
