#include "platform/window_event_hook.h"

namespace vesnel::platform {

void install_window_event_hook(const ui::PlayerWindow&, engine::CommandSender) {}

}  // namespace vesnel::platform
