// The program's window as a screen reader reads it over AT-SPI: each control lists its actions
// once, buttons carry no empty text children, and the controls the settings page covers are
// neither showing nor answer their actions, while the page's own do.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "full_view_harness.h"
#include "screen_reader.h"

namespace vesnel::testing {
namespace {

using Strings = std::vector<std::string>;

class ScreenReaderTest : public FullView {
protected:
    void SetUp() override {
        FullView::SetUp();
        set_rows(3);
        face().set_current_index(0);
        face().set_selected_index(1);  // the row with the move and remove buttons
        QuickHarness::settle();
    }
};

// One control of the tree: its role, name and, for a labelled button, the label it shows.
struct Control {
    std::string role, name, label;
};

const Control full_player[] = {
    {"push button", "Switch to light theme", ""},
    {"push button", "Show the minimal player", "Mini"},
    {"push button", "Settings, shortcuts and credits", "?"},
    {"push button", "Shuffle (S)", ""},
    {"push button", "Previous (F1)", ""},
    {"push button", "Play or pause (Space)", ""},
    {"push button", "Next (F2)", ""},
    {"push button", "Repeat (R)", ""},
    {"push button", "Mute (M)", ""},
    {"push button", "Clear queue (Ctrl+Delete)", "Clear"},
    {"push button", "Add files (Ctrl+O)", "+ Files"},
    {"push button", "Add folder (Ctrl+Shift+O)", "+ Folder"},
    {"push button", "Move up (Alt+Up)", ""},
    {"push button", "Move down (Alt+Down)", ""},
    {"push button", "Remove (Delete)", ""},
    {"slider", "Playback position", ""},
    {"slider", "Volume", ""},
    {"list item", "Title 0, Artist 0", ""},
};

const Control mini_player[] = {
    {"push button", "Previous (F1)", ""},
    {"push button", "Play or pause (Space)", ""},
    {"push button", "Next (F2)", ""},
    {"push button", "Show the full player", ""},
    {"push button", "Pin on top (hides the title bar)", ""},
    {"slider", "Playback position", ""},
};

const Control settings_page[] = {
    {"push button", "Back to music (Esc)", "Done"},
    {"push button", "Light", "Light"},
    {"push button", "Dark", "Dark"},
};

// The one node of a control; fails the test when there is none or more than one.
const A11yNode* the(const A11yNode& tree, const Control& c) {
    const auto found = find_all(tree, c.role, c.name);
    if (found.size() != 1) {
        ADD_FAILURE() << found.size() << " nodes for " << c.role << " '" << c.name << "'";
        return nullptr;
    }
    return found.front();
}

// Every action a control offers, as it would act on the control.
std::vector<A11yAction> every_action_of(const Control& c) {
    if (c.role == "slider") return {{c.role, c.name, "Increase"}, {c.role, c.name, "Decrease"}, {c.role, c.name, "value=0.5"}};
    return {{c.role, c.name, "Press"}};
}

TEST_F(ScreenReaderTest, EachControlListsItsActionsOnceAndButtonsHaveNoEmptyTextChildren) {
    const A11yNode tree = read_window().window;
    ASSERT_EQ(tree.role, "frame");
    for (const A11yNode* node : all_nodes(tree)) {
        SCOPED_TRACE(node->describe());
        EXPECT_EQ(std::set<std::string>(node->actions.begin(), node->actions.end()).size(), node->actions.size());
        if (node->role == "push button" || node->role == "list item") {
            EXPECT_EQ(node->actions, Strings{"Press"});
        } else if (node->role == "slider") {
            EXPECT_EQ(node->actions, (Strings{"Increase", "Decrease"}));
        }
    }

    for (const Control& c : full_player) {
        SCOPED_TRACE(c.name);
        const A11yNode* node = the(tree, c);
        if (!node) continue;
        EXPECT_TRUE(node->has("showing"));
        if (c.role == "slider") {
            EXPECT_TRUE(node->children.empty());
        }
        if (c.role != "push button") continue;
        // An icon button holds its image alone; a labelled one its label text alone.
        ASSERT_EQ(node->children.size(), 1u);
        const A11yNode& child = node->children.front();
        EXPECT_EQ(child.role, c.label.empty() ? "image" : "label");
        EXPECT_EQ(child.name, c.label);
        EXPECT_TRUE(child.has("showing"));
    }
}

TEST_F(ScreenReaderTest, ThePlayerUnderTheSettingsPageIsNeitherShowingNorActionable) {
    const struct {
        const char* view;
        bool compact;
        const Control* controls;
        size_t count;
    } views[] = {
        {"full player", false, std::begin(full_player), std::size(full_player)},
        {"mini player", true, std::begin(mini_player), std::size(mini_player)},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(v.view);
        face().set_compact(v.compact);
        face().set_settings_open(true);
        QuickHarness::settle();
        calls.clear();

        // Asked all the same, the covered controls do nothing; the page's own button answers.
        std::vector<A11yAction> actions;
        for (const Control* c = v.controls; c != v.controls + v.count; ++c) {
            for (A11yAction& a : every_action_of(*c)) actions.push_back(std::move(a));
        }
        actions.push_back({"push button", "Dark", "Press"});
        const A11yReading covered = read_window(actions);
        for (const Control* c = v.controls; c != v.controls + v.count; ++c) {
            SCOPED_TRACE(c->name);
            const A11yNode* node = the(covered.window, *c);
            EXPECT_TRUE(node && !node->has("showing") && !node->has("visible"));
        }
        for (const Control& c : settings_page) {
            const A11yNode* node = the(covered.window, c);
            EXPECT_TRUE(node && node->has("showing")) << c.name;
        }
        EXPECT_EQ(covered.outcomes, Strings(actions.size(), ""));
        EXPECT_EQ(calls, Strings{"view 1000"}) << "only the page's own button acts";

        // With the page gone the same controls show and act again.
        face().set_settings_open(false);
        QuickHarness::settle();
        calls.clear();
        const A11yReading uncovered =
            read_window({{"push button", "Next (F2)", "Press"}, {"slider", "Playback position", "value=0.25"}});
        for (const Control* c = v.controls; c != v.controls + v.count; ++c) {
            const A11yNode* node = the(uncovered.window, *c);
            EXPECT_TRUE(node && node->has("showing")) << c->name;
        }
        EXPECT_EQ(uncovered.outcomes, (Strings{"", ""}));
        EXPECT_EQ(calls, (Strings{"action next", "seek 0.25"}));
    }
}

// The rows a screen reader meets: those in the list's view are showing and act, the ones the
// list keeps beyond its edges are not showing, and a removed row is gone from the tree.
TEST_F(ScreenReaderTest, OnlyTheRowsInViewAreShowingAndARemovedRowLeavesTheTree) {
    std::vector<ui::QueueRowData> texts;
    for (int i = 0; i < 30; ++i) {
        texts.push_back({"Artist " + QString::number(i), "3:00", "Title " + QString::number(i)});
    }
    ui::QueueModel& model = face().queue_model();
    // The queue as the shell brings it: entry ids 1, 2, ... for the rows, all but `removed`.
    const auto show = [&](int removed) {
        std::vector<ui::QueueModel::Source> sources;
        std::vector<std::uint64_t> ids;
        for (int i = 0; i < int(texts.size()); ++i) {
            if (i == removed) continue;
            sources.push_back(&texts[std::size_t(i)]);
            ids.push_back(std::uint64_t(i) + 1);
        }
        model.update(sources, nullptr, [&](std::size_t i) { return ids[i]; },
                     [](ui::QueueModel::Source s) { return *static_cast<const ui::QueueRowData*>(s); });
        QuickHarness::settle();
    };
    show(-1);
    face().set_selected_index(-1);
    QQuickItem* list = item("queueRows");
    // The rows that show in the list's view, by their accessible names.
    const auto in_view = [&] {
        std::set<std::string> names;
        const double top = list->property("contentY").toDouble();
        for (int i = 0; i < int(texts.size()); ++i) {
            if (54 * (i + 1) > top && 54 * i < top + list->height()) {
                const ui::QueueRowData& row = texts[std::size_t(i)];
                names.insert((row.title + ", " + row.artist).toStdString());
            }
        }
        return names;
    };
    const auto showing_rows = [](const A11yNode& tree) {
        std::set<std::string> names;
        for (const A11yNode* node : all_nodes(tree)) {
            if (node->role == "list item" && node->has("showing")) names.insert(node->name);
        }
        return names;
    };

    for (const double offset : {0.0, 54.0 * 10 + 20, 54.0 * 30 - 186}) {
        SCOPED_TRACE("scrolled to " + std::to_string(offset));
        list->setProperty("contentY", offset);
        QuickHarness::settle();
        EXPECT_EQ(showing_rows(read_window().window), in_view());
    }

    // Row 28 goes (a removal in the list's view); the row after it moves up and plays its new
    // index.
    calls.clear();
    show(28);
    const A11yReading after = read_window({{"list item", "Title 29, Artist 29", "Press"}});
    EXPECT_TRUE(find_all(after.window, "list item", "Title 28, Artist 28").empty());
    texts.erase(texts.begin() + 28);
    EXPECT_EQ(showing_rows(after.window), in_view());
    EXPECT_EQ(after.outcomes, Strings{""});
    EXPECT_EQ(calls, Strings{"play 28"});
}

}  // namespace
}  // namespace vesnel::testing
