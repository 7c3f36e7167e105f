// The view switches of the real `vesnel` binary on a 1920 x 1080 X server of their own with
// openbox: the frame the window manager adds after a switch is where the switch puts the
// window, and the outer top-right corner is kept to the device pixel at twice the scale.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/poll.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesnel::testing::ChildProcess;
using vesnel::testing::environment_with;
using vesnel::testing::poll_until;
using vesnel::testing::run_process;
using vesnel::testing::TempDir;

const std::string kBinary = VESNEL_BINARY;
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
// A sanitizer build on a busy machine.
constexpr std::chrono::seconds kLimit{40};

// An Xvfb of 1920 x 1080 on a display of its own (clear of the test services' :90 to :189),
// with openbox managing it.
class OwnDisplay {
public:
    OwnDisplay() {
        for (int n = 190; n < 290 && name_.empty(); ++n) {
            if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
            const std::string display = ":" + std::to_string(n);
            auto server = std::make_unique<ChildProcess>(std::vector<std::string>{
                "/usr/bin/Xvfb", display, "-nolisten", "tcp", "-noreset", "-dpi", "96", "-screen", "0",
                std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24"});
            // Another run may take the display first: then this server ends and the next one is tried.
            const bool up = poll_until([&] { return server->finished() || connects(display); }, 20s, 20ms);
            if (up && !server->finished()) {
                name_ = display;
                server_ = std::move(server);
            }
        }
        if (name_.empty()) {
            ADD_FAILURE() << "no X server of its own";
            return;
        }
        manager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"}, env());
        if (!poll_until([&] { return managed(); }, kLimit, 20ms)) ADD_FAILURE() << "openbox did not come up: " << manager_->err();
    }
    ~OwnDisplay() {
        manager_.reset();
        server_.reset();
    }

    const std::string& name() const { return name_; }
    // This process's environment for a child on this display, kept off the test services'
    // other servers (it owns no name on their bus, asks no portal and opens no stream beside
    // the audio tests), with a scale factor when given.
    std::vector<std::string> env(std::optional<std::string> scale = std::nullopt) const {
        return environment_with({{"DISPLAY", name_},
                                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vesnel-no-bus"},
                                 {"PULSE_SERVER", "unix:/nonexistent/vesnel-no-pulse"},
                                 {"QT_SCALE_FACTOR", scale}});
    }
    int run(const std::vector<std::string>& argv) const {
        ChildProcess child(argv, env());
        return child.wait(20s) ? child.exit_code() : -1;
    }

private:
    static bool connects(const std::string& display) {
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        const bool ok = xcb_connection_has_error(c) == 0;
        xcb_disconnect(c);
        return ok;
    }
    bool managed() const {
        ChildProcess xprop({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, env());
        return xprop.wait(10s) && xprop.out().find("window id") != std::string::npos;
    }

    std::string name_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> manager_;
};

// The client area of a window and the frame extents the window manager reports, device pixels.
struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
    int left = 0, right = 0, top = 0, bottom = 0;
    bool framed = false;  // the extents are there
    int outer_left() const { return x - left; }
    int outer_right() const { return x + width + right; }
    int outer_top() const { return y - top; }
    int outer_bottom() const { return y + height + bottom; }
    std::string describe() const {
        std::ostringstream s;
        s << "client " << x << "," << y << " " << width << "x" << height << ", frame extents " << left << "," << right
          << "," << top << "," << bottom << " (outer " << outer_left() << ".." << outer_right() << " x "
          << outer_top() << ".." << outer_bottom() << ")";
        return s.str();
    }
};

// The real program's window on the display, read through a connection of the test's own.
class ProgramWindow {
public:
    ProgramWindow(const OwnDisplay& display, pid_t pid) : display_(display), c_(xcb_connect(display.name().c_str(), nullptr)) {
        poll_until([&] { return (id_ = find(pid)) != 0; }, kLimit, 50ms);
        const char* name = "_NET_FRAME_EXTENTS";
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        extents_ = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
    }
    ~ProgramWindow() { xcb_disconnect(c_); }

    bool found() const { return id_ != 0; }

    Placement placement() const {
        Placement p;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        if (auto* at = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, id_, root, 0, 0), nullptr)) {
            p.x = at->dst_x;
            p.y = at->dst_y;
            std::free(at);
        }
        if (auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, id_), nullptr)) {
            p.width = g->width;
            p.height = g->height;
            std::free(g);
        }
        auto* e = xcb_get_property_reply(c_, xcb_get_property(c_, 0, id_, extents_, XCB_ATOM_CARDINAL, 0, 4), nullptr);
        if (e && e->format == 32 && xcb_get_property_value_length(e) == 16) {
            const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(e));
            p.left = int(v[0]);
            p.right = int(v[1]);
            p.top = int(v[2]);
            p.bottom = int(v[3]);
            p.framed = true;
        }
        std::free(e);
        return p;
    }

    // A left click at (x, y) in the window, device pixels.
    void click(int x, int y) const {
        EXPECT_EQ(display_.run({"/usr/bin/xdotool", "mousemove", "--window", std::to_string(id_), std::to_string(x),
                                std::to_string(y), "click", "1"}),
                  0);
    }
    // Moves the client area's top-left corner to (x, y), as a window manager's move does.
    void move_to(int x, int y) const {
        EXPECT_EQ(display_.run({"/usr/bin/xdotool", "windowmove", std::to_string(id_), std::to_string(x), std::to_string(y)}), 0);
    }

    // Waits until the placement meets `wanted`; nothing (and a failure naming the last one)
    // otherwise.
    template <class Wanted>
    std::optional<Placement> wait_for(Wanted&& wanted, const char* what) const {
        Placement p;
        if (poll_until([&] { return wanted(p = placement()); }, kLimit, 20ms)) return p;
        ADD_FAILURE() << what << ": " << p.describe();
        return std::nullopt;
    }

private:
    unsigned long find(pid_t pid) const {
        ChildProcess search({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, display_.env());
        if (!search.wait(10s) || search.out().empty()) return 0;
        return std::stoul(search.out());
    }

    const OwnDisplay& display_;
    xcb_connection_t* c_;
    xcb_window_t id_ = 0;
    xcb_atom_t extents_ = XCB_ATOM_NONE;
};

class ViewSwitchPlacement : public ::testing::Test {
protected:
    void SetUp() override {
        if (display_.name().empty()) GTEST_SKIP() << "no X server of its own";
        fs::create_directories(config_);
    }
    // A session with the saved full size and the view flags; the rest as a first run has it.
    void write_session(int width, int height, bool compact, bool pinned) const {
        std::ofstream(config_ / "session.toml") << "width = " << width << ".0\nheight = " << height
                                                << ".0\ncompact = " << (compact ? "true" : "false")
                                                << "\npinned = " << (pinned ? "true" : "false") << "\n";
    }
    std::unique_ptr<ChildProcess> start(std::optional<std::string> scale = std::nullopt) const {
        return std::make_unique<ChildProcess>(std::vector<std::string>{kBinary, "--config-dir", config_.string(), "--seconds", "60"},
                                              display_.env(scale));
    }

    OwnDisplay display_;
    TempDir dir_;
    fs::path config_ = dir_ / "config";
};

// Started pinned in the mini player where the window manager put it, then "Show the full
// player": the full window, taller than the room below the corner, is framed only after the
// switch, and that frame's bottom edge is the monitor's, its right edge the mini player's.
TEST_F(ViewSwitchPlacement, ThePinnedStartsFullPlayerKeepsTheCornerWithTheFrameItGetsAfterTheSwitch) {
    write_session(520, 700, true, true);
    auto program = start();
    ProgramWindow window(display_, program->pid());
    ASSERT_TRUE(window.found()) << program->err();
    const auto mini = window.wait_for([](const Placement& p) { return p.width == 360 && p.height == 84 && p.framed; },
                                      "the pinned mini player");
    ASSERT_TRUE(mini);
    ASSERT_EQ(mini->top, 0) << "a pinned mini player has no title bar";
    ASSERT_GT(mini->outer_top() + 700, kScreenHeight) << "the full window would fit below the corner";

    window.click(360 - 46 + 17, 4 + 12);  // "Show the full player"
    const auto full = window.wait_for(
        [&](const Placement& p) {
            return p.width == 520 && p.height == 700 && p.top > 0 && p.outer_bottom() == kScreenHeight &&
                   p.outer_right() == mini->outer_right();
        },
        "the full player's frame on the monitor with the mini player's right edge");
    ASSERT_TRUE(full);
    std::printf("mini player: %s\nfull player: %s\n", mini->describe().c_str(), full->describe().c_str());
}

// At twice the scale every logical pixel is two device pixels, and the frame's one-pixel
// border half a logical one: Full, Mini, Full, Mini, Full keeps the outer right edge to the
// device pixel, wherever it is (the monitor's own edge too), and the top while the window fits.
TEST_F(ViewSwitchPlacement, AtTwiceTheScaleTheOuterRightEdgeStaysToTheDevicePixel) {
    for (const int right_edge : {1911, 1912, kScreenWidth}) {
        SCOPED_TRACE("outer right edge at " + std::to_string(right_edge));
        write_session(460, 580, false, false);
        auto program = start("2");
        ProgramWindow window(display_, program->pid());
        ASSERT_TRUE(window.found()) << program->err();
        const auto shown = window.wait_for([](const Placement& p) { return p.width == 920 && p.top > 0; }, "the full player");
        ASSERT_TRUE(shown);
        window.move_to(right_edge - shown->right - shown->width, 100 + shown->top);
        auto p = window.wait_for([&](const Placement& q) { return q.outer_right() == right_edge; }, "the move");
        ASSERT_TRUE(p);
        int top = p->outer_top();
        for (const bool compact : {true, false, true, false}) {
            // The "Mini" button in the full player's header; "Show the full player" in the mini player's.
            if (compact) {
                window.click(367 * 2, 38 * 2);
            } else {
                window.click((360 - 46 + 17) * 2, (4 + 12) * 2);
            }
            const int width = compact ? 720 : 920;
            p = window.wait_for([&](const Placement& q) { return q.width == width && q.outer_right() == right_edge; },
                                compact ? "the mini player" : "the full player");
            ASSERT_TRUE(p);
            // The full window is taller than the monitor: it keeps to the monitor's top.
            EXPECT_EQ(p->outer_top(), compact ? top : 0) << p->describe();
            top = p->outer_top();
        }
        program.reset();
    }
}

}  // namespace
