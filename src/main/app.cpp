#include "main/app.h"

#include "main/command_line.h"
#include "main/config_path.h"

namespace vesnel::shell {

Result<void> app_main(std::span<const std::string> args) {
    Result<CommandLine> line = parse_command_line(args);
    if (!line) return fail(line.error());

    Result<std::filesystem::path> session_path = resolve_session_path(line->config_dir);
    if (!session_path) return fail(session_path.error());

    return {};
}

}  // namespace vesnel::shell
