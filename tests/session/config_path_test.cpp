/*
 * Checks how resolve_session_path builds the session file's path. A given config directory always
 * wins: the directory is joined with session.toml exactly as given, and HOME and XDG_CONFIG_HOME
 * are ignored. With no directory, the path comes from XDG_CONFIG_HOME, or from HOME/.config when
 * XDG_CONFIG_HOME is unset. ScopedEnv sets or removes one variable for a block and puts the old
 * state back when the block ends, so each case sees only the environment it built.
 */
#include "session/config_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace vesnel::session {
namespace {

using std::filesystem::path;

// The expected column shows the joining rules: an empty dir gives the bare relative name, a
// trailing separator is not doubled, and a byte that is not UTF-8 passes through unchanged.
TEST(ResolveSessionPath, ConfigDirIsUsedAsGiven) {
    struct {
        path dir;
        path expected;
    } table[] = {
        {"/tmp/vesnel cfg", "/tmp/vesnel cfg/session.toml"},
        {"", "session.toml"},
        {"relative/dir", "relative/dir/session.toml"},
        {"trailing/", "trailing/session.toml"},
        {"bytes\xff", "bytes\xff/session.toml"},
    };
    for (const auto& row : table) {
        Result<path> session = resolve_session_path(row.dir);
        ASSERT_TRUE(session.ok()) << session.error();
        EXPECT_EQ(session->native(), row.expected.native());
    }
}

// Qt reads HOME and XDG_CONFIG_HOME; the program itself reads neither.
class ScopedEnv {
public:
    // The old value is saved before anything changes, so the destructor can restore it. A null
    // value removes the variable instead of setting it to an empty string.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the saved value, or removes the variable if it did not exist before. Later tests
    // then see the environment as it was.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

// Each block restores both variables when it ends. The second block sets HOME again and removes
// XDG_CONFIG_HOME, so the path falls back to HOME/.config.
TEST(ResolveSessionPath, UsesTheConfigHome) {
    {
        ScopedEnv home("HOME", "/tmp/vesnel-home");
        ScopedEnv config("XDG_CONFIG_HOME", "/tmp/vesnel-xdg-config");
        Result<path> session = resolve_session_path(std::nullopt);
        ASSERT_TRUE(session.ok()) << session.error();
        EXPECT_EQ(session->native(), "/tmp/vesnel-xdg-config/Rovu/config/session.toml");
    }
    {
        ScopedEnv home("HOME", "/tmp/vesnel-home");
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        Result<path> session = resolve_session_path(std::nullopt);
        ASSERT_TRUE(session.ok()) << session.error();
        EXPECT_EQ(session->native(), "/tmp/vesnel-home/.config/Rovu/config/session.toml");
    }
}

// Both variables are set here, so any use of them would show up as a different path.
TEST(ResolveSessionPath, ConfigDirNeverLooksAtTheHome) {
    ScopedEnv home("HOME", "/tmp/vesnel-home");
    ScopedEnv config("XDG_CONFIG_HOME", "/tmp/vesnel-xdg-config");
    Result<path> session = resolve_session_path(path("/elsewhere"));
    ASSERT_TRUE(session.ok()) << session.error();
    EXPECT_EQ(session->native(), "/elsewhere/session.toml");
}

}  // namespace
}  // namespace vesnel::session
