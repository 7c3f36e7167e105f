/*
 * Turns the AT-SPI reader's JSON replies into A11yNode trees and outcome strings. read_window
 * builds a step list with "tree" first and then one "do" step per action. It passes that list to
 * the reader as one compact JSON argument, together with this process's pid. Result 0 becomes the
 * window tree, and results 1..n become the outcomes. all_nodes and find_all walk that tree depth
 * first and return pointers into it, so the pointers are only usable while the root lives.
 */
#include "screen_reader.h"

#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "support/child_process.h"

namespace vesnel::testing {

bool A11yNode::has(std::string_view state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
}

std::string A11yNode::describe() const { return role + " '" + name + "'"; }

namespace {

// Runs the reader over `steps` and gives its results, one per step; an empty array after a
// failure of the test.
QJsonArray run_reader(const QJsonArray& steps) {
    const std::string argument = QJsonDocument(steps).toJson(QJsonDocument::Compact).toStdString();
    // The pid tells the reader which process to read; the whole step list travels as a single
    // argument.
    ChildProcess reader({"/usr/bin/python3", VESNEL_ATSPI_READER, std::to_string(::getpid()), argument});
    // The reader's calls are answered by this thread's event loop, so it keeps running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reader.finished() && std::chrono::steady_clock::now() < deadline) QTest::qWait(5);
    // A run that hits the deadline stays unfinished, and one ended by a signal has exited() false;
    // both count as failures here.
    if (!reader.finished() || !reader.exited() || reader.exit_code() != 0) {
        ADD_FAILURE() << "the AT-SPI reader failed (" << reader.describe_end() << "): " << reader.err();
        return {};
    }
    QJsonParseError error;
    const QJsonDocument results = QJsonDocument::fromJson(QByteArray::fromStdString(reader.out()), &error);
    // A reply whose length differs from the step count is rejected, so each index read_window uses
    // has a result.
    if (!results.isArray() || results.array().size() != steps.size()) {
        ADD_FAILURE() << "the AT-SPI reader said: " << reader.out() << error.errorString().toStdString();
        return {};
    }
    return results.array();
}

std::vector<std::string> strings(const QJsonValue& list) {
    std::vector<std::string> out;
    for (const QJsonValue& v : list.toArray()) out.push_back(v.toString().toStdString());
    return out;
}

A11yNode node_of(const QJsonObject& o) {
    A11yNode node{o["role"].toString().toStdString(), o["name"].toString().toStdString(), strings(o["states"]),
                  strings(o["actions"]), {}};
    for (const QJsonValue& child : o["children"].toArray()) node.children.push_back(node_of(child.toObject()));
    return node;
}

void collect(const A11yNode& at, std::vector<const A11yNode*>& out) {
    // Pre-order: a node is pushed before its children, so the root always comes first.
    out.push_back(&at);
    for (const A11yNode& child : at.children) collect(child, out);
}

}  // namespace

A11yReading read_window(const std::vector<A11yAction>& then_perform) {
    QJsonArray steps{QJsonArray{"tree"}};
    for (const A11yAction& a : then_perform) {
        steps.append(QJsonArray{"do", QString::fromStdString(a.role), QString::fromStdString(a.name),
                                QString::fromStdString(a.action)});
    }
    const QJsonArray results = run_reader(steps);
    // Every outcome starts as "the reader failed", so a failed run still gives one entry per
    // action, with a default, empty window.
    A11yReading reading{{}, std::vector<std::string>(then_perform.size(), "the reader failed")};
    if (results.isEmpty()) return reading;
    reading.window = node_of(results.at(0).toObject());
    // Action i's outcome is result i+1, since result 0 is the tree; two actions give [tree,
    // outcome0, outcome1].
    for (size_t i = 0; i < then_perform.size(); ++i) reading.outcomes[i] = results.at(qsizetype(i) + 1).toString().toStdString();
    return reading;
}

std::vector<const A11yNode*> all_nodes(const A11yNode& root) {
    std::vector<const A11yNode*> out;
    collect(root, out);
    return out;
}

std::vector<const A11yNode*> find_all(const A11yNode& root, std::string_view role, std::string_view name) {
    std::vector<const A11yNode*> found;
    for (const A11yNode* n : all_nodes(root)) {
        // Role and name must both match exactly; every match is kept, and none gives an empty
        // vector.
        if (n->role == role && n->name == name) found.push_back(n);
    }
    return found;
}

}  // namespace vesnel::testing
