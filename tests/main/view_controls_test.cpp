// The view controls of the settings page and the mini player wired to the window's real
// view-mode handler, as the windowed run wires them: what the user sees change, and what the
// engine is told.

#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/view_mode.h"
#include "support/quick_harness.h"
#include "ui/player_window.h"

namespace vesnel::shell {
namespace {

using testing::PlayerWindowHarness;
using testing::QuickHarness;

// The fixture wires the window's view-mode handler to apply_view_mode with the harness's handle,
// the channel's sender and normal_, so each click goes through the real handler before the test
// reads the window, its pixels or the commands sent.
class ViewControls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(harness_.root(), nullptr);
        ui::PlayerWindow w = harness_.window();
        // The four flags the page reports reach apply_view_mode in this order: dark, compact,
        // pinned, auto_float.
        w.on_set_view_mode([this](bool dark, bool compact, bool pinned, bool auto_float) {
            platform::apply_view_mode(harness_.handle(), channel_.first, normal_, {dark, compact, pinned, auto_float});
        });
        // The theme is applied before the window is shown, so the first exposed frame already has
        // the dark background.
        w.apply_dark_mode();
        harness_.root()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(harness_.root()));
        // Settling after exposure lets layout finish before tests look items up by name and click
        // their centres.
        QuickHarness::settle();
    }

    void click(const char* name) {
        auto* item = harness_.root()->findChild<QQuickItem*>(QString::fromLatin1(name));
        ASSERT_NE(item, nullptr) << name;
        testing::click_at(harness_.root(), testing::centre_of(item));
    }
    // The SetViewFlags sent since the last call.
    std::vector<engine::cmd::SetViewFlags> told() {
        std::vector<engine::cmd::SetViewFlags> out;
        engine::EngineCommand c;
        while (channel_.second.try_recv(c) == engine::RecvStatus::Value) {
            if (auto* flags = std::get_if<engine::cmd::SetViewFlags>(&c)) out.push_back(*flags);
        }
        return out;
    }
    // Each call grabs a fresh frame, so the colour reflects the last change.
    QColor pixel(QPoint at) const { return harness_.root()->grabWindow().pixelColor(at); }

    PlayerWindowHarness harness_;
    std::pair<engine::CommandSender, engine::CommandReceiver> channel_ = engine::make_channel<engine::EngineCommand>();
    // normal_ lives as long as the fixture and is handed to every handler call, so state
    // apply_view_mode keeps in it carries over from click to click.
    platform::NormalWindowSize normal_;
};

TEST_F(ViewControls, TheThemeButtonsSwitchTheThemeThroughTheHandler) {
    ui::PlayerWindow w = harness_.window();
    w.set_pinned(true);
    w.set_auto_float(true);
    w.set_settings_open(true);
    QuickHarness::settle();
    // Point (2, 2) lies in the window's padding, so it shows the theme's background whatever the
    // page draws.
    EXPECT_EQ(pixel(QPoint(2, 2)), QColor(QStringLiteral("#121716")));

    click("settingsLight");
    EXPECT_FALSE(w.dark_mode());
    EXPECT_TRUE(w.settings_open());
    EXPECT_EQ(pixel(QPoint(2, 2)), QColor(QStringLiteral("#f6f8f6")));
    // One click sends one SetViewFlags; the pinned and auto_float set earlier come back unchanged
    // with the new theme.
    auto flags = told();
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_FALSE(flags[0].dark_mode);
    EXPECT_FALSE(flags[0].compact);
    EXPECT_TRUE(flags[0].pinned);
    EXPECT_TRUE(flags[0].auto_float);

    click("settingsDark");
    EXPECT_TRUE(w.dark_mode());
    EXPECT_EQ(pixel(QPoint(2, 2)), QColor(QStringLiteral("#121716")));
    flags = told();
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_TRUE(flags[0].dark_mode);
}

TEST_F(ViewControls, ThePinAndExpandButtonsOfTheMiniPlayerThroughTheHandler) {
    ui::PlayerWindow w = harness_.window();
    w.set_compact(true);
    QuickHarness::settle();

    click("miniPin");
    EXPECT_TRUE(w.pinned());
    EXPECT_TRUE(w.compact());
    // Pinning reaches the window system as the stay-on-top hint on the root window.
    EXPECT_TRUE(harness_.root()->flags().testFlag(Qt::WindowStaysOnTopHint));
    click("miniPin");
    EXPECT_FALSE(w.pinned());
    click("miniPin");
    click("miniExpand");
    EXPECT_FALSE(w.compact());
    EXPECT_TRUE(w.pinned()) << "leaving the mini player keeps the pin";
    EXPECT_EQ(harness_.root()->findChild<QQuickItem*>(QStringLiteral("miniPin")), nullptr);
    // Four clicks give four flags: pin on, off, on, then expand; the third is compact and pinned,
    // the fourth leaves compact.
    const auto flags = told();
    ASSERT_EQ(flags.size(), 4u);
    EXPECT_TRUE(flags[2].compact && flags[2].pinned);
    EXPECT_FALSE(flags[3].compact);
}

}  // namespace
}  // namespace vesnel::shell
