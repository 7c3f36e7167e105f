#!/usr/bin/python3
"""A small screen-reader client for the tests: reads one program's accessibility tree over
AT-SPI, as Orca would, and performs actions on its controls.

    atspi_reader.py PID STEPS

STEPS is a JSON list run in order against the first window of the program with that process
id; the output is a JSON list with one result per step:
    ["tree"]                      the window's tree: for every node its role, name, the states
                                  a screen reader decides on, actions, value and children
    ["do", ROLE, NAME, ACTION]    performs ACTION ("Press", "Increase", ...) on the first node
                                  with that role and name, or with ACTION "value=V" sets its
                                  value to V; null, or a text saying why it could not
It waits (up to 10 s) for the program to appear on the accessibility bus. Exit status 0 when
every step ran; 1 with a message on standard error otherwise.
"""

import json
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The interface getters this uses are the ones Debian 12's libatspi offers; newer ones call
# them deprecated.
warnings.filterwarnings("ignore", category=DeprecationWarning)

STATES = {
    Atspi.StateType.SHOWING: "showing",
    Atspi.StateType.VISIBLE: "visible",
    Atspi.StateType.ENABLED: "enabled",
    Atspi.StateType.SENSITIVE: "sensitive",
    Atspi.StateType.FOCUSABLE: "focusable",
    Atspi.StateType.CHECKED: "checked",
}


def application(pid):
    deadline = time.monotonic() + 10
    while True:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid:
                if app.get_child_count() > 0:
                    return app
        if time.monotonic() > deadline:
            raise SystemExit(f"no application with pid {pid} on the accessibility bus")
        time.sleep(0.1)


def actions_of(node):
    action = node.get_action_iface()
    if action is None:
        return []
    return [action.get_action_name(i) for i in range(action.get_n_actions())]


def describe(node):
    states = node.get_state_set()
    entry = {
        "role": node.get_role_name(),
        "name": node.get_name(),
        "states": [word for state, word in STATES.items() if states.contains(state)],
        "actions": actions_of(node),
    }
    value = node.get_value_iface()
    if value is not None:
        entry["value"] = [value.get_current_value(), value.get_minimum_value(), value.get_maximum_value()]
    entry["children"] = [describe(child) for child in children(node)]
    return entry


def children(node):
    return [c for c in (node.get_child_at_index(i) for i in range(node.get_child_count())) if c is not None]


def index(node, nodes):
    nodes.setdefault((node.get_role_name(), node.get_name()), node)
    for child in children(node):
        index(child, nodes)
    return nodes


class Finder:
    """The first node by role and name, from one walk of the tree, walked again when the node
    is not (or no longer) there."""

    def __init__(self, window):
        self.window = window
        self.nodes = {}

    def __call__(self, role, name):
        node = self.nodes.get((role, name))
        try:
            if node is not None and node.get_role_name() == role and node.get_name() == name:
                return node
        except GLib.Error:
            pass
        self.nodes = index(self.window, {})
        return self.nodes.get((role, name))


def perform(find, role, name, action_name):
    node = find(role, name)
    if node is None:
        return f"no {role} named {name!r}"
    if action_name.startswith("value="):
        value = node.get_value_iface()
        if value is None:
            return f"{role} {name!r} has no value"
        value.set_current_value(float(action_name[len("value="):]))
        return None
    names = actions_of(node)
    if action_name not in names:
        return f"{role} {name!r} has no action {action_name!r}, only {names}"
    node.get_action_iface().do_action(names.index(action_name))
    return None


def run(window, find, step):
    if step == ["tree"]:
        return describe(window)
    if len(step) == 4 and step[0] == "do":
        return perform(find, *step[1:])
    raise SystemExit(f"unknown step {step!r}\n{__doc__}")


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    steps = json.loads(argv[2])
    window = application(int(argv[1])).get_child_at_index(0)
    find = Finder(window)
    json.dump([run(window, find, step) for step in steps], sys.stdout, ensure_ascii=False)
    print()


if __name__ == "__main__":
    main(sys.argv)
