#include "main/windowed.h"

#include <QApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <algorithm>
#include <memory>

#include "audio/output_pulse.h"
#include "common/defaults.h"
#include "engine/engine.h"
#include "library/scan_worker.h"
#include "main/run_end.h"
#include "main/shell_services_impl.h"
#include "main/snapshot_applier.h"
#include "main/toolkit.h"
#include "main/ui_callbacks.h"
#include "main/window_timers.h"
#include "platform/color_scheme.h"
#include "platform/view_mode.h"
#include "platform/window_integration.h"
#include "session/engine_config.h"
#include "ui/player_window.h"

namespace vesnel::shell {
namespace {

// Every callback of the window, each holding a copy of `sender` of its own, in the order they are
// installed. The window owns them and drops them with itself.
void install_callbacks(ui::PlayerWindow& window, const ui::PlayerWindowHandle& handle,
                       engine::CommandSender sender, std::shared_ptr<platform::NormalWindowSize> normal_size,
                       platform::Pickers& pickers) {
    window.on_set_view_mode([handle, sender, normal_size](bool dark, bool compact, bool pinned, bool auto_float) mutable {
        platform::apply_view_mode(handle, sender, *normal_size, {dark, compact, pinned, auto_float});
    });
    window.on_drag_window([handle] { platform::start_window_drag(handle); });
    window.on_add_files([handle, sender, &pickers] { on_add_music(handle, pickers, false, sender); });
    window.on_add_folder([handle, sender, &pickers] { on_add_music(handle, pickers, true, sender); });
    window.on_action([sender](const QString& key) mutable { handle_action(sender, key.toStdString()); });
    window.on_set_volume([sender](float value) mutable { on_set_volume(sender, value); });
    window.on_play_row([sender](int row) mutable { on_play_row(sender, row); });
    window.on_remove_row([sender](int row) mutable { on_remove_row(sender, row); });
    window.on_move_row([sender](int from, int to) mutable { on_move_row(sender, from, to); });
    window.on_clear_queue([sender]() mutable { on_clear_queue(sender); });
    window.on_seek_to([sender](float fraction) mutable { on_seek_to(sender, fraction); });
}

}  // namespace

Result<void> run_gui(const CommandLine& command_line, session::LoadedSession& loaded,
                     const std::filesystem::path& session_path) {
    const session::Session& session = loaded.session;

    // The X platform with the software renderer.
    if (!display_reachable()) return fail("Could not connect to the X display");
    ui::configure_toolkit();
    ToolkitArguments arguments;
    // Widgets too: Qt's own file dialog is the picker where the desktop has no portal.
    QApplication application(arguments.argc(), arguments.argv());
    // The media controls and the pickers; they outlive the window.
    platform::WindowIntegration integration;

    // The window, with the desktop's scheme (unknown counts as dark). It is asked only when the
    // session names no theme: asking can cost a bus round trip before the first frame.
    QQmlEngine qml;
    ui::prepare_engine(qml);
    const bool system_dark =
        session.dark_mode.has_value() || platform::desktop_color_scheme() != platform::ColorScheme::Light;
    Result<std::unique_ptr<QQuickWindow>> created = ui::create_player_window(qml, system_dark);
    if (!created) return fail(created.error());
    const std::unique_ptr<QQuickWindow> root = std::move(created).value();
    ui::PlayerWindow window(root.get());
    const ui::PlayerWindowHandle handle(root.get());

    // The saved look.
    window.set_dark_mode(session.dark_mode.value_or(window.system_dark()));
    window.apply_dark_mode();
    window.set_version(QStringLiteral(VESNEL_VERSION));
    window.set_compact(session.compact);
    window.set_pinned(session.pinned);
    window.set_auto_float(session.auto_float);

    // The size: compact, or the saved full size within the window's limits.
    auto normal_size = std::make_shared<platform::NormalWindowSize>(platform::NormalWindowSize{
        std::clamp(session.width, kMinWindowWidth, kMaxRestoredWindowWidth),
        std::clamp(session.height, kMinWindowHeight, kMaxRestoredWindowHeight)});
    const QSizeF size = session.compact ? platform::compact_window_size
                                        : QSizeF(normal_size->width, normal_size->height);
    root->resize(size.toSize());

    // The engine, publishing to the window.
    auto [sender, receiver] = engine::make_channel<engine::EngineCommand>();
    const auto progress = std::make_shared<ProgressCount>();
    engine::EngineConfig config = session::engine_config(loaded, session_path);
    config.command_sender = sender;
    config.command_receiver = std::move(receiver);
    config.publisher = std::make_unique<WindowPublisher>(handle, &integration);
    config.progress = progress;
    engine::EngineThread engine_thread =
        engine::start_engine_thread(std::move(config), audio::make_pulse_backend(),
                                    std::make_shared<ShellServicesImpl>(loaded.unreadable, progress));
    DisplayLossGuard display_loss(sender, engine_thread, progress);

    // Every callback before the window shows; then the window integration.
    install_callbacks(window, handle, sender, normal_size, integration.pickers());
    root->show();
    integration.start(handle, sender);

    // The command-line files and the timers.
    if (!command_line.paths.empty()) library::spawn_scan_worker(command_line.paths, true, sender);
    if (command_line.snapshot) start_snapshot_timer(*command_line.snapshot, handle);
    if (command_line.seconds) start_quit_timer(*command_line.seconds);

    // Until the window closes, a timer quits or a quit signal comes; then the engine saves the
    // session and ends.
    quit_loop_on_signal(&application);
    const int status = application.exec();

    // The window goes at once; the engine's last save may take a slow disk's time.
    root->hide();
    QCoreApplication::processEvents();
    if (!stop_engine(sender, engine_thread, *progress)) end_process_now(kEngineDidNotStop);
    if (status != 0) return fail("The event loop ended with status " + std::to_string(status));
    return {};
}

}  // namespace vesnel::shell
