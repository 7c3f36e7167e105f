#include "main/run_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtGlobal>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iterator>

namespace vesnel::shell {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A signal handler reaches only what lives outside any object: the pipe, the flag and which
// signals it serves. Written before the handlers are installed, read-only afterwards.
int signal_pipe[2] = {-1, -1};
bool handled[std::size(kQuitSignals)] = {};
std::atomic<bool> signal_received{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler may only touch lock-free atomics");

// Async-signal-safe calls only.
void on_quit_signal(int) {
    const int saved_errno = errno;
    signal_received.store(true);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (std::size_t i = 0; i < std::size(kQuitSignals); ++i) {
        if (handled[i]) ::sigaction(kQuitSignals[i], &fallback, nullptr);
    }
    const char byte = 1;
    if (signal_pipe[1] >= 0) (void)!::write(signal_pipe[1], &byte, 1);
    errno = saved_errno;
}

// The guard around the running event loop, set and cleared on the UI thread; messages come
// from any thread.
std::atomic<DisplayLossGuard*> display_guard{nullptr};

void on_toolkit_message(QtMsgType, const QMessageLogContext&, const QString& text) {
    // Qt's xcb platform says this on the UI thread, then calls exit(1) from inside the loop.
    if (!text.startsWith(QLatin1String("The X11 connection broke"))) return;
    if (DisplayLossGuard* guard = display_guard.exchange(nullptr)) guard->display_lost(text);
}

}  // namespace

void install_quit_signals() {
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) signal_pipe[0] = signal_pipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kQuitSignals); ++i) {
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        struct sigaction before {};
        handled[i] = ::sigaction(kQuitSignals[i], nullptr, &before) == 0 && before.sa_handler != SIG_IGN;
    }
    for (std::size_t i = 0; i < std::size(kQuitSignals); ++i) {
        if (handled[i]) ::sigaction(kQuitSignals[i], &action, nullptr);
    }
}

bool quit_signal_received() { return signal_received.load(); }

void quit_loop_on_signal(QObject* owner) {
    if (signal_pipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        notifier->setEnabled(false);  // the byte stays; one quit is enough
        QCoreApplication::quit();
    });
}

bool stop_engine(engine::CommandSender& sender, engine::EngineThread& engine_thread, const ProgressCount& progress) {
    constexpr auto kLook = std::chrono::milliseconds(50);
    (void)sender.send(engine::cmd::Quit{});
    std::uint64_t seen = progress.value();
    auto moved = std::chrono::steady_clock::now();
    for (;;) {
        if (engine_thread.join_for(kLook)) return true;
        const auto now = std::chrono::steady_clock::now();
        if (const std::uint64_t count = progress.value(); count != seen) {
            seen = count;
            moved = now;
        } else if (now - moved >= kEngineStopLimit) {
            return false;
        }
    }
}

void end_process_now(const std::string& error) {
    std::fflush(stdout);
    const std::string line = failure_line(error);
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(1);
}

void install_toolkit_message_handler() { qInstallMessageHandler(on_toolkit_message); }

DisplayLossGuard::DisplayLossGuard(engine::CommandSender sender, engine::EngineThread& engine_thread,
                                   std::shared_ptr<const ProgressCount> progress)
    : sender_(std::move(sender)), engine_thread_(engine_thread), progress_(std::move(progress)) {
    display_guard = this;
}

DisplayLossGuard::~DisplayLossGuard() { display_guard = nullptr; }

void DisplayLossGuard::display_lost(const QString& reason) {
    const std::string text = reason.toStdString();
    (void)stop_engine(sender_, engine_thread_, *progress_);
    // Not the toolkit's exit: its static objects would go while other threads still use them.
    end_process_now(text);
}

}  // namespace vesnel::shell
