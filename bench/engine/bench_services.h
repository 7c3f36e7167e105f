#pragma once
// Shell services for engine benchmarks: track details from the file name, no covers, no
// session file.

#include <filesystem>
#include <optional>
#include <string>

#include "engine/shell_services.h"

namespace vesnel::engine {

struct BenchServices final : ShellServices {
    Result<QueueEntry> read_track_info(const std::filesystem::path& path) override {
        QueueEntry entry;
        entry.path = path;
        entry.title = path.stem().string();
        return entry;
    }
    void start_cover_loader(CommandSender, std::filesystem::path, std::uint64_t) override {}
    Result<SessionSaved> save_session(const SessionRecord&, const std::filesystem::path&) override {
        return SessionSaved{};
    }
    std::optional<std::string> save_now_playing_art(const std::optional<CoverImage>&,
                                                    const std::filesystem::path&) override {
        return std::nullopt;
    }
};

}  // namespace vesnel::engine
