#include "main/shell_services_impl.h"

#include "main/cover_loader.h"
#include "main/track_info.h"

namespace vesnel::shell {

Result<engine::QueueEntry> ShellServicesImpl::read_track_info(const std::filesystem::path& path) {
    return shell::read_track_info(path);
}

void ShellServicesImpl::start_cover_loader(engine::CommandSender sender, std::filesystem::path path,
                                           std::uint64_t track_id) {
    spawn_cover_loader(std::move(sender), std::move(path), track_id);
}

Result<void> ShellServicesImpl::save_session(const engine::SessionRecord& record,
                                             const std::filesystem::path& session_path) {
    return writer_.save(record, session_path);
}

}  // namespace vesnel::shell
