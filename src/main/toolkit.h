#pragma once
// Bringing up Qt on the X display without letting it end the process or read the user's
// arguments.

namespace vesnel::shell {

// Whether an X display can be reached; Qt would end the process when its platform cannot
// connect, so callers ask first.
bool display_reachable();

// The arguments Qt gets instead of the user's, so that nothing of theirs is taken as a Qt option:
// the program name and the X (xcb) platform. Must outlive the application object made from it.
class ToolkitArguments {
public:
    ToolkitArguments() = default;
    ToolkitArguments(const ToolkitArguments&) = delete;
    ToolkitArguments& operator=(const ToolkitArguments&) = delete;
    int& argc() { return argc_; }
    char** argv() { return argv_; }

private:
    char program_[7] = "vesnel";
    char platform_option_[10] = "-platform";
    char platform_[4] = "xcb";
    char* argv_[4] = {program_, platform_option_, platform_, nullptr};
    int argc_ = 3;
};

}  // namespace vesnel::shell
