#include "platform/media_controls.h"

#include <QCoreApplication>
#include <QTimer>

#include "platform/window_event_hook.h"

namespace vesnel::platform {

void start_window_integration(const ui::PlayerWindowHandle& handle, engine::CommandSender sender) {
    // A task on the event loop, so it runs once the loop (and the shown window) is up.
    QTimer::singleShot(0, QCoreApplication::instance(), [handle, sender]() mutable {
        std::optional<ui::PlayerWindow> window = handle.upgrade();
        if (!window) return;
        install_window_event_hook(*window, std::move(sender));
    });
}

void refresh_media_controls(const MediaUpdate&) {}

}  // namespace vesnel::platform
