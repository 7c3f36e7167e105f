/*
 * Answers the engine's service calls on the shell's side. Tags and now-playing art go to the
 * library functions, and cover loading goes to a worker. Session saves go to one session writer,
 * which holds the unreadable-file record and the progress counter given at construction.
 */
#include "main/shell_services_impl.h"

#include "library/now_playing_art.h"
#include "library/track_info.h"

namespace vesnel::shell {

Result<engine::QueueEntry> ShellServicesImpl::read_track_info(const std::filesystem::path& path) {
    return library::read_track_info(path);
}

void ShellServicesImpl::start_cover_loader(engine::CommandSender sender, std::filesystem::path path,
                                           std::uint64_t track_id) {
    cover_worker_.request(std::move(sender), std::move(path), track_id);
}

// Runs on the engine thread, the only user of writer_.
Result<engine::SessionSaved> ShellServicesImpl::save_session(const engine::SessionRecord& record,
                                                             const std::filesystem::path& session_path) {
    return writer_.save(record, session_path);
}

std::optional<std::string> ShellServicesImpl::save_now_playing_art(
    const std::optional<engine::CoverImage>& cover, const std::filesystem::path& session_path) {
    return library::save_now_playing_art(cover, session_path);
}

}  // namespace vesnel::shell
