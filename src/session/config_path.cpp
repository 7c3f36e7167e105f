/*
 * Resolves the session file's path from an explicit directory or the user's config location
 * reported by QStandardPaths.
 */
#include "session/config_path.h"

#include <QFile>
#include <QStandardPaths>

namespace vesnel::session {

Result<std::filesystem::path> resolve_session_path(const std::optional<std::filesystem::path>& config_dir) {
    if (config_dir) return *config_dir / "session.toml";
    // Both homes must be known, although only the config home is used.
    QString data_home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QString config_home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Either location missing fails the call, though only the config home is used.
    if (data_home.isEmpty() || config_home.isEmpty()) return fail("Unable to locate the OS config directory");
    // encodeName converts to the local file-name encoding.
    std::filesystem::path home(QFile::encodeName(config_home).toStdString());
    return home / "Rovu" / "config" / "session.toml";
}

}  // namespace vesnel::session
