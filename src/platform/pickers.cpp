#include "platform/pickers.h"

namespace vesnel::platform {

void request_add_dialog(const ui::PlayerWindow&, bool, engine::CommandSender) {}

}  // namespace vesnel::platform
