#include "main/app.h"

#include <filesystem>
#include <system_error>

#include "main/command_line.h"
#include "session/config_path.h"
#include "library/cover_loader.h"
#include "main/headless.h"
#include "main/run_end.h"
#include "main/windowed.h"
#include "session/session.h"

namespace vesnel::shell {

Result<void> app_main(std::span<const std::string> args) {
    // Before any thread starts. The program keeps no log: standard error carries only its
    // failure and stop lines, so the toolkit's own warnings (a broken embedded picture, for
    // one) are not printed.
    install_quit_signals();
    install_toolkit_message_handler();

    Result<CommandLine> line = parse_command_line(args);
    if (!line) return fail(line.error());
    // Once, before any path reaches a scan: the queue is saved with these paths.
    std::error_code no_working_dir;
    const std::filesystem::path working_dir = std::filesystem::current_path(no_working_dir);
    if (!no_working_dir) line->paths = absolute_paths(std::move(line->paths), working_dir);

    Result<std::filesystem::path> session_path = session::resolve_session_path(line->config_dir);
    if (!session_path) return fail(session_path.error());

    // The queue's paths are made by the engine thread, beside the window's first frame.
    session::LoadedSession loaded = session::load_session(*session_path, session::QueuePaths::Later);

    // Before any worker thread reads a picture.
    library::init_cover_decoding();

    if (line->headless) return run_headless(*line, loaded, *session_path);
    return run_gui(*line, loaded, *session_path);
}

}  // namespace vesnel::shell
