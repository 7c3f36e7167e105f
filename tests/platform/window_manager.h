#pragma once
// A real window manager (openbox) on the test X server, for the tests where frames, positions,
// focus and stay-on-top matter; and waiting on what it does.

#include <QTest>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/poll.h"
#include "support/quick_harness.h"

namespace vesnel::testing {

// Runs the event loop until `done` holds or `limit_ms` have passed; whether it held.
inline bool wait_until(const std::function<bool()>& done, int limit_ms = 5000) {
    return poll_until(done, std::chrono::milliseconds(limit_ms), std::chrono::milliseconds(10), run_event_loop);
}

// A shell command's standard output ("" when it fails).
inline std::string output_of(const std::string& command) {
    ProcessResult r = run_process({"/bin/sh", "-c", command}, std::chrono::seconds(10));
    return r.exit_code == 0 ? r.out : std::string();
}

class WindowManager {
public:
    // Starts openbox and waits until it manages the screen; fails the test when it does not.
    WindowManager() : process_(std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable", "--replace"})) {
        const bool up = wait_until([] { return output_of("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }, 10000);
        if (!up) ADD_FAILURE() << "openbox did not come up: " << process_->describe_end() << " " << process_->err();
    }
    ~WindowManager() {
        process_.reset();
        // The next window manager must not find this one's mark on the root window.
        (void)run_shell("xprop -root -remove _NET_SUPPORTING_WM_CHECK");
    }

private:
    std::unique_ptr<ChildProcess> process_;
};

// The window's _NET_WM_STATE atoms as the window manager keeps them.
inline std::string net_wm_state(const QWindow* window) {
    return output_of("xprop -id " + std::to_string(window->winId()) + " _NET_WM_STATE");
}

}  // namespace vesnel::testing
