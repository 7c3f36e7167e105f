#pragma once
// Qt's own file dialog as the pickers open it: found among the application's windows.

#include <QApplication>
#include <QFileDialog>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace vesnel::testing {

// Every shown file dialog.
inline std::vector<QFileDialog*> open_file_dialogs() {
    std::vector<QFileDialog*> out;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) out.push_back(dialog);
    return out;
}

// The one shown file dialog, or none.
inline QFileDialog* open_file_dialog() {
    const std::vector<QFileDialog*> all = open_file_dialogs();
    return all.size() == 1 ? all.front() : nullptr;
}

// A home folder of the test's own while it lives, with the configuration folder inside it, as
// Qt finds the user's folders (HOME, XDG_CONFIG_HOME); the earlier values come back after.
class TestHome {
public:
    TestHome() : home_("vesnel-home"), old_home_(get("HOME")), old_config_(get("XDG_CONFIG_HOME")) {
        std::filesystem::create_directory(home_ / ".config");
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;
    ~TestHome() {
        put("HOME", old_home_);
        put("XDG_CONFIG_HOME", old_config_);
    }
    const std::filesystem::path& path() const { return home_.path(); }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return home_ / name; }
    QString folder(const std::filesystem::path& name = {}) const {
        return QString::fromStdString((name.empty() ? home_.path() : home_ / name).string());
    }

private:
    static std::optional<std::string> get(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void put(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }

    TempDir home_;
    std::optional<std::string> old_home_, old_config_;
};

}  // namespace vesnel::testing
