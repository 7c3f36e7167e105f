// The real program's first look when the session names no theme: the desktop portal's
// colour scheme (the tests' own portal), else a platform theme's palette (Qt's KDE theme with
// a kdeglobals file of the test's), else dark. A session's dark_mode wins over all of them.

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/portal_service.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vesnel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The pixel the test samples must equal one of these two colours; each case names the one it
// expects.
constexpr const char* dark_background = "#121716";
constexpr const char* light_background = "#f6f8f6";

// A KDE colour scheme, dark or light, as Plasma writes it.
std::string kdeglobals(bool dark) {
    // The background and foreground triples swap between dark and light, while View gets its own
    // background.
    const std::string back = dark ? "35,38,41" : "239,240,241";
    const std::string view = dark ? "27,30,32" : "252,252,252";
    const std::string fore = dark ? "239,240,241" : "35,38,41";
    std::string text;
    // Writes one section for each of the five groups. Dark Window, for instance, gives
    // "[Colors:Window]", "BackgroundNormal=35,38,41" and "ForegroundNormal=239,240,241", followed
    // by a blank line.
    for (const char* group : {"Button", "Window", "View", "Selection", "Tooltip"}) {
        text += std::string("[Colors:") + group + "]\nBackgroundNormal=" + (std::string(group) == "View" ? view : back) +
                "\nForegroundNormal=" + fore + "\n\n";
    }
    return text;
}

struct LookCase {
    const char* name;
    std::optional<std::vector<std::string>> portal;  // its answers, or no portal
    std::optional<bool> kde_dark;                   // a KDE desktop with this scheme, or none
    // Written word for word into session.toml; an empty text still creates the file, which then
    // names no theme.
    const char* session;
    const char* background;
};

const LookCase look_cases[] = {
    {"NothingSaysSoItIsDark", std::nullopt, std::nullopt, "", dark_background},
    {"PortalPrefersDark", std::vector<std::string>{"--color-scheme", "1"}, std::nullopt, "", dark_background},
    {"PortalPrefersLight", std::vector<std::string>{"--color-scheme", "2"}, std::nullopt, "", light_background},
    {"PortalBeforeTheTheme", std::vector<std::string>{"--color-scheme", "1"}, false, "", dark_background},
    {"ThemePaletteDark", std::nullopt, true, "", dark_background},
    {"ThemePaletteLight", std::nullopt, false, "", light_background},
    {"SessionWinsOverThePortal", std::vector<std::string>{"--color-scheme", "2"}, std::nullopt, "dark_mode = true\n",
     dark_background},
    {"SessionLightWinsOverNothing", std::nullopt, std::nullopt, "dark_mode = false\n", light_background},
};

class FirstLook : public ::testing::TestWithParam<LookCase> {};

TEST_P(FirstLook, FollowsTheDesktopWhenTheSessionNamesNoTheme) {
    const LookCase& c = GetParam();
    testing::TempDir dir;
    const fs::path config = dir.path() / "config";
    fs::create_directories(config);
    // The file is written even when the text is empty, so every run starts from a session file in
    // its own config folder.
    std::ofstream(config / "session.toml") << c.session;

    // Only the KDE cases give the first two variables values below; QT_QPA_PLATFORMTHEME keeps no
    // value in every case.
    std::map<std::string, std::optional<std::string>> env{
        {"XDG_CURRENT_DESKTOP", std::nullopt}, {"KDE_SESSION_VERSION", std::nullopt}, {"QT_QPA_PLATFORMTHEME", std::nullopt}};
    if (c.kde_dark) {
        const fs::path kde = dir.path() / "kde";
        fs::create_directories(kde);
        std::ofstream(kde / "kdeglobals") << kdeglobals(*c.kde_dark);
        env["XDG_CURRENT_DESKTOP"] = "KDE";
        env["KDE_SESSION_VERSION"] = "5";
        // Both KDEHOME and XDG_CONFIG_HOME point at the folder that holds kdeglobals.
        env["KDEHOME"] = kde.string();
        env["XDG_CONFIG_HOME"] = kde.string();
    }
    std::optional<testing::PortalService> portal;
    // The portal is started before the child process and lives until the test ends, so it is on
    // the bus for the whole run.
    if (c.portal) portal.emplace(*c.portal);

    const fs::path shot = dir.path() / "shot.png";
    testing::ChildProcess run({VESNEL_BINARY, "--config-dir", config.string(), "--snapshot", shot.string()},
                              testing::environment_with(env));
    // A program that has not exited within 20 s fails the test here, before the exit code or the
    // shot is read.
    ASSERT_TRUE(run.wait(20s)) << "still running";
    ASSERT_EQ(run.exit_code(), 0) << run.err();
    const QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull());
    // A single pixel of the snapshot stands for the window's background.
    EXPECT_EQ(image.pixelColor(230, 330), QColor(QString::fromLatin1(c.background)));
}

// Each test is named after its case, so every name must be unique and usable as a test name.
INSTANTIATE_TEST_SUITE_P(Cases, FirstLook, ::testing::ValuesIn(look_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesnel::platform
