#pragma once
// Where the session file lives.

#include <filesystem>
#include <optional>

#include "common/result.h"

namespace vesnel::session {

// The path of session.toml: inside config_dir when given (used as is, even relative or empty),
// else the user's config home joined with "Rovu" and "config". Nothing is created or checked.
Result<std::filesystem::path> resolve_session_path(const std::optional<std::filesystem::path>& config_dir);

}  // namespace vesnel::session
