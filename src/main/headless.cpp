/*
 * Plays the given paths without a window and reports what happened. run_headless builds an engine
 * configuration from the loaded session, minus the saved queue, position, shuffle and repeat, then
 * starts the engine thread on the PulseAudio backend and a scan worker that feeds the paths to the
 * engine as commands. A watch loop reads status snapshots and notices from channels into a
 * DiagnosticReport. It ends at the queue's end, a time limit, a quit signal or a closed channel.
 * After stop_engine the report goes to a file or standard output, and an engine that would not
 * stop ends the process at once.
 */
#include "main/headless.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "audio/output_pulse.h"
#include "common/os_error.h"
#include "common/utf8.h"
#include "engine/engine.h"
#include "library/scan_worker.h"
#include "main/run_end.h"
#include "main/shell_services_impl.h"
#include "session/engine_config.h"

namespace vesnel::shell {
namespace {

// The status channel holds at most 16 snapshots. Each wait lasts at most 100 ms, so signals and
// time limits are checked at least that often even when the engine is silent.
constexpr std::size_t kStatusCapacity = 16;
constexpr auto kStatusWait = std::chrono::milliseconds(100);
// Used twice: nothing played within 10 s of the start, or the output gone for more than 10 s after
// audio played, each ends the run.
constexpr auto kNoAudioLimit = std::chrono::seconds(10);

// Formats with a fixed number of decimals, e.g. fixed(1.5, 3) gives "1.500".
std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// Opens with "wb", so an existing report is replaced.
Result<void> write_report_file(const std::filesystem::path& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return fail(os_error_text(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Kept before fclose can overwrite errno. A short write reports this value; otherwise a failed
    // close reports its own errno.
    const int write_errno = errno;
    if (std::fclose(f) != 0 || !written) return fail(os_error_text(written ? errno : write_errno));
    return {};
}

}  // namespace

// Steps by the lead byte's length: below 0x80 is 1, below 0xE0 is 2, below 0xF0 is 3, else 4. A
// sequence that is cut off or invalid escapes only its lead byte and moves on by one, so the next
// byte is judged anew. A stray continuation byte 0x85 thus becomes "\x85".
std::string escape_notice(std::string_view notice) {
    std::string out;
    out.reserve(notice.size());
    auto hex = [&](const char* form, unsigned value) {
        char code[8];
        std::snprintf(code, sizeof code, form, value);
        out += code;
    };
    for (std::size_t i = 0; i < notice.size();) {
        const auto c = static_cast<unsigned char>(notice[i]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (length > 1 && (i + length > notice.size() || !is_valid_utf8(notice.substr(i, length)))) {
            hex("\\x%02x", c);  // a byte that is not part of a character
            ++i;
        } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(notice[i + 1]) < 0xA0) {
            hex("\\u%04x", static_cast<unsigned char>(notice[i + 1]));  // C1 controls: 8-bit escape sequences
            i += 2;
        } else if (c == '\n') {
            out += "\\n", ++i;
        } else if (c == '\r') {
            out += "\\r", ++i;
        } else if (c == '\t') {
            out += "\\t", ++i;
        } else if (c < 0x20 || c == 0x7F) {
            hex("\\x%02x", c);
            ++i;
        } else {
            out.append(notice.substr(i, length));
            i += length;
        }
    }
    return out;
}

// Empty notices are dropped. noticed_ keeps repeats out, so notices holds each text once, in
// first-seen order.
void DiagnosticReport::note(const std::string& notice) {
    if (!notice.empty() && noticed_.insert(notice).second) notices.push_back(notice);
}

// Playback counts only when the position moved with an output open (rate not 0). An ended queue
// before that does not end the run. The other fields are overwritten, so the report shows the last
// snapshot's values.
bool DiagnosticReport::observe(const engine::EngineSnapshot& s) {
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
        joined += escape_notice(n);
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

Result<void> run_headless(const CommandLine& command_line, session::LoadedSession& loaded,
                          const std::filesystem::path& session_path) {
    // Checked before any channel or thread exists, so this failure leaves nothing to stop.
    if (command_line.paths.empty()) return fail("Headless playback requires an audio file or folder");

    auto [status_sender, status_receiver] = engine::make_bounded_channel<engine::EngineSnapshot>(kStatusCapacity);
    auto [command_sender, command_receiver] = engine::make_channel<engine::EngineCommand>();
    auto [notice_sender, notice_receiver] = engine::make_channel<std::string>();

    engine::EngineConfig config = session::engine_config(loaded, session_path);
    // A headless run plays what it was given: no saved queue or current entry, no saved
    // position, shuffle and repeat off. The other values go on as read.
    config.saved_queue.clear();
    config.read_saved_queue = nullptr;
    config.saved_current.reset();
    config.position = 0.0;
    config.shuffle = false;
    config.repeat = engine::RepeatMode::Off;
    // The same sender serves the engine, the scan worker and stop_engine's Quit.
    config.command_sender = command_sender;
    config.command_receiver = std::move(command_receiver);
    config.publisher =
        std::make_unique<engine::StatusChannelPublisher>(std::move(status_sender), std::move(notice_sender));
    // Shared by the engine, the session writer and stop_engine. Each save step moves it, so the
    // wait at the end goes on while a slow save still advances.
    const auto progress = std::make_shared<ProgressCount>();
    config.progress = progress;

    auto services = std::make_shared<ShellServicesImpl>(loaded.unreadable, progress);
    engine::EngineThread engine_thread =
        engine::start_engine_thread(std::move(config), audio::make_pulse_backend(), services);

    library::spawn_scan_worker(command_line.paths, true, command_sender);

    DiagnosticReport report;
    // Drains every waiting notice without blocking.
    auto take_notices = [&] {
        std::string notice;
        while (notice_receiver.try_recv(notice) == engine::RecvStatus::Value) report.note(notice);
    };
    bool output_missing = false;  // since output_missing_since, after audio had played
    std::chrono::steady_clock::time_point output_missing_since;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        engine::EngineSnapshot snapshot;
        // A timeout leaves snapshot unused and falls through, so the time checks below still run.
        const auto status = status_receiver.recv_for(kStatusWait, snapshot);
        // Taken before any break, so a notice that came with the last snapshot still reaches the
        // report.
        take_notices();
        if (status == engine::RecvStatus::Disconnected || quit_signal_received()) break;
        const auto now = std::chrono::steady_clock::now();
        if (status == engine::RecvStatus::Value) {
            if (report.observe(snapshot)) break;
            // Once audio has played, an output that stays away ends the run like the queue's end.
            const bool missing = report.played && snapshot.output_rate == 0;
            // The start time is taken only when the output goes missing. If the rate comes back,
            // output_missing clears and the next loss starts a new count.
            if (missing && !output_missing) output_missing_since = now;
            output_missing = missing;
        }
        const std::chrono::duration<double> elapsed = now - start;
        // Checked once per pass, so a limit of 2.5 s ends the run at most about 100 ms after 2.5
        // s.
        if (command_line.seconds && elapsed.count() >= *command_line.seconds) break;
        if (!report.played && elapsed > kNoAudioLimit) break;
        if (output_missing && now - output_missing_since > kNoAudioLimit) break;
    }

    const bool stopped = stop_engine(command_sender, engine_thread, *progress);
    take_notices();  // among them a failure of the final save
    report.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::string text = report.text();
    if (command_line.report) {
        if (auto written = write_report_file(*command_line.report, text); !written) {
            // The engine thread still runs and cannot be joined, so the process ends here with the
            // write error rather than returning.
            if (!stopped) end_process_now(written.error());
            return written;
        }
    } else {
        // On standard output the report is followed by one blank line.
        const std::string out = text + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    // Placed after the report is written, so the report is out before a stalled engine ends the
    // process.
    if (!stopped) end_process_now(kEngineDidNotStop);
    // The report is still written or printed before this failure.
    if (!report.played) return fail("No audio reached the playback engine; see the diagnostic report");
    return {};
}

}  // namespace vesnel::shell
