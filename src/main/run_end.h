#pragma once
// How a run ends when it does not end by itself: SIGTERM, SIGINT and SIGHUP are requests to
// quit, a lost X display still saves the session, and the wait for the engine at the end lasts
// while the engine gets on (a save to a slow disk) and ends once it has stopped doing so.

#include <QString>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/progress.h"
#include "engine/engine.h"
#include "engine/records.h"

class QObject;

namespace vesnel::shell {

// The longest time the engine may make no progress while main waits for its end after Quit
// (its final save, the output's close): each step of those counts, and a slow disk takes a
// step in a second or two (an fsync on a slow USB stick), far within this.
inline constexpr std::chrono::milliseconds kEngineStopLimit{10000};

inline constexpr const char* kEngineDidNotStop =
    "The playback engine did not stop in time; the session keeps its last save";

// Installs the handlers of SIGTERM, SIGINT and SIGHUP; once, before other threads start. A
// handler only notes the signal, writes a byte into a pipe and puts back the default actions
// of all three, so that a second signal ends the process at once. A signal that was ignored
// when the program started (nohup, a background job) stays ignored.
void install_quit_signals();

// True once a quit signal has come. Any thread.
bool quit_signal_received();

// UI thread: quits the event loop once a quit signal has come (also one that came before the
// loop ran). The watch lives as long as `owner`.
void quit_loop_on_signal(QObject* owner);

// Sends Quit and waits for the engine thread while `progress` (the engine's, EngineConfig)
// moves; false when it has not moved for kEngineStopLimit and the thread still runs. It cannot
// be joined then: the caller ends the process with end_process_now.
[[nodiscard]] bool stop_engine(engine::CommandSender& sender, engine::EngineThread& engine_thread,
                               const ProgressCount& progress);

// Writes "Rovu: {error}" to standard error, flushes standard output and ends the process with
// status 1 at once: no destructor runs, so threads that still run touch nothing that is gone.
[[noreturn]] void end_process_now(const std::string& error);

// The line a failure ends the program with on standard error: "Rovu: {error}".
inline std::string failure_line(std::string_view error) { return "Rovu: " + std::string(error) + "\n"; }

// Installs the program's handler of the toolkit's messages: none is printed (the program keeps
// no log), but the one that tells of a broken X connection, after which the toolkit would end
// the process itself, goes to the DisplayLossGuard.
void install_toolkit_message_handler();

// While it lives (UI thread, around the event loop), a broken X connection ends the run this
// way instead of the toolkit's: "Rovu: " and the toolkit's text, the engine stopped (it saves
// the session), status 1.
class DisplayLossGuard {
public:
    DisplayLossGuard(engine::CommandSender sender, engine::EngineThread& engine_thread,
                     std::shared_ptr<const ProgressCount> progress);
    ~DisplayLossGuard();
    DisplayLossGuard(const DisplayLossGuard&) = delete;
    DisplayLossGuard& operator=(const DisplayLossGuard&) = delete;

    // From the message handler, on the UI thread, with the toolkit's text.
    [[noreturn]] void display_lost(const QString& reason);

private:
    engine::CommandSender sender_;
    engine::EngineThread& engine_thread_;
    std::shared_ptr<const ProgressCount> progress_;
};

}  // namespace vesnel::shell
