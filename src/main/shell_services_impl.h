#pragma once
// The shell's side of what the engine asks for: tags, cover loading, session saves and the
// now-playing picture.

#include "engine/shell_services.h"
#include "library/cover_loader.h"
#include "session/session.h"

namespace vesnel::shell {

class ShellServicesImpl final : public engine::ShellServices {
public:
    // `unreadable`: the session file found at start-up could not be used; the first save keeps
    // it aside before replacing it. `progress`: raised by every step of a save.
    explicit ShellServicesImpl(std::optional<session::UnreadableFile> unreadable,
                               std::shared_ptr<ProgressCount> progress = nullptr)
        : writer_(std::move(unreadable), std::move(progress)) {}

    Result<engine::QueueEntry> read_track_info(const std::filesystem::path& path) override;
    void start_cover_loader(engine::CommandSender sender, std::filesystem::path path,
                            std::uint64_t track_id) override;
    Result<engine::SessionSaved> save_session(const engine::SessionRecord& record,
                                              const std::filesystem::path& session_path) override;
    bool keeps_queue_text(std::uint64_t revision) const override { return writer_.keeps_queue_text(revision); }
    std::optional<std::string> save_now_playing_art(const std::optional<engine::CoverImage>& cover,
                                                    const std::filesystem::path& session_path) override;

private:
    session::SessionWriter writer_;  // engine thread only
    library::CoverWorker cover_worker_;  // joined when the services go, with the engine
};

}  // namespace vesnel::shell
