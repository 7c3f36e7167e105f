#include "main/headless.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "audio/output_pulse.h"
#include "common/os_error.h"
#include "engine/engine.h"
#include "library/scan_worker.h"
#include "main/shell_services_impl.h"
#include "session/engine_config.h"

namespace vesnel::shell {
namespace {

constexpr std::size_t kStatusCapacity = 16;
constexpr auto kStatusWait = std::chrono::milliseconds(100);
constexpr auto kNoAudioLimit = std::chrono::seconds(10);

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

Result<void> write_report_file(const std::filesystem::path& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return fail(os_error_text(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int write_errno = errno;
    if (std::fclose(f) != 0 || !written) return fail(os_error_text(written ? errno : write_errno));
    return {};
}

}  // namespace

bool DiagnosticReport::observe(const engine::EngineSnapshot& s) {
    if (!s.status_text.empty() &&
        std::find(notices.begin(), notices.end(), s.status_text) == notices.end()) {
        notices.push_back(s.status_text);
    }
    if (s.position > 0.0 && s.output_rate != 0) {
        played = true;
        if (s.current_entry) played_ids.insert(s.current_entry->id);
    }
    last_position_seconds = s.position;
    device_rate = s.output_rate;
    callback_underruns = s.underruns;
    return played && !s.playing && s.ended;
}

std::string DiagnosticReport::text() const {
    std::string joined;
    for (const auto& n : notices) {
        if (!joined.empty()) joined += " | ";
        joined += n;
    }
    std::string t;
    t += "played=" + std::string(played ? "true" : "false") + "\n";
    t += "device_rate=" + std::to_string(device_rate) + "\n";
    t += "last_position_seconds=" + fixed(last_position_seconds, 6) + "\n";
    t += "tracks_played=" + std::to_string(played_ids.size()) + "\n";
    t += "callback_underruns=" + std::to_string(callback_underruns) + "\n";
    t += "wall_seconds=" + fixed(wall_seconds, 3) + "\n";
    t += "notices=" + joined + "\n";
    return t;
}

Result<void> run_headless(const CommandLine& command_line, const session::LoadedSession& loaded,
                          const std::filesystem::path& session_path) {
    if (command_line.paths.empty()) return fail("Headless playback requires an audio file or folder");

    auto [status_sender, status_receiver] = engine::make_bounded_channel<engine::EngineSnapshot>(kStatusCapacity);
    auto [command_sender, command_receiver] = engine::make_channel<engine::EngineCommand>();

    engine::EngineConfig config = session::engine_config(loaded, session_path);
    // A headless run plays what it was given: no saved queue or current entry, no saved
    // position, shuffle and repeat off. The other values go on as read.
    config.saved_queue.clear();
    config.saved_current.reset();
    config.position = 0.0;
    config.shuffle = false;
    config.repeat = engine::RepeatMode::Off;
    config.command_sender = command_sender;
    config.command_receiver = std::move(command_receiver);
    config.publisher = std::make_unique<engine::StatusChannelPublisher>(std::move(status_sender));

    auto services = std::make_shared<ShellServicesImpl>(loaded.unreadable);
    engine::EngineThread engine_thread =
        engine::start_engine_thread(std::move(config), audio::make_pulse_backend(), services);

    library::spawn_scan_worker(command_line.paths, true, command_sender);

    DiagnosticReport report;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        engine::EngineSnapshot snapshot;
        const auto status = status_receiver.recv_for(kStatusWait, snapshot);
        if (status == engine::RecvStatus::Disconnected) break;
        if (status == engine::RecvStatus::Value && report.observe(snapshot)) break;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (command_line.seconds && elapsed.count() >= *command_line.seconds) break;
        if (!report.played && elapsed > kNoAudioLimit) break;
    }

    (void)command_sender.send(engine::cmd::Quit{});
    engine_thread.join();
    report.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::string text = report.text();
    if (command_line.report) {
        if (auto written = write_report_file(*command_line.report, text); !written) return written;
    } else {
        std::fputs((text + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    if (!report.played) return fail("No audio reached the playback engine; see the diagnostic report");
    return {};
}

}  // namespace vesnel::shell
