#pragma once
// The window as a screen reader reads it over AT-SPI. A small reader of our own
// (atspi_reader.py) runs as a child process against this process, while the test's event loop
// goes on: Qt answers the reader's calls on the UI thread. Needs the test services'
// accessibility bus and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 from the start of the process.

#include <string>
#include <string_view>
#include <vector>

namespace vesnel::testing {

struct A11yNode {
    std::string role;  // AT-SPI's role name: "push button", "slider", "label", ...
    std::string name;
    std::vector<std::string> states;   // of "showing", "visible", "enabled", "sensitive", "focusable", "checked"
    std::vector<std::string> actions;  // in the order AT-SPI lists them
    std::vector<A11yNode> children;

    bool has(std::string_view state) const;
    // "role 'name'", for messages.
    std::string describe() const;
};

// An action for the reader: "Press", "Increase", ..., or "value=V" to set a value.
struct A11yAction {
    std::string role, name, action;
};

struct A11yReading {
    A11yNode window;
    // One per action: empty when it was done, else the reader's reason (no such node, no such
    // action).
    std::vector<std::string> outcomes;
};

// The tree of this process's window, then the actions performed in order, in one run of the
// reader. Fails the test (and gives an empty node) when the reader fails.
A11yReading read_window(const std::vector<A11yAction>& then_perform = {});

// Every node under `root` (itself included), depth first.
std::vector<const A11yNode*> all_nodes(const A11yNode& root);
// The nodes with this role and name.
std::vector<const A11yNode*> find_all(const A11yNode& root, std::string_view role, std::string_view name);

}  // namespace vesnel::testing
