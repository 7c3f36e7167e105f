#pragma once
// The tests' own desktop portal (tests/services/portal) on the test session bus, with the
// answers a test gives it, and the calls it received.

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vesnel::testing {

// Whether the session bus has an owner for `name`.
inline bool bus_name_owned(const std::string& name) {
    const ProcessResult r = run_process({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                         "string:" + name},
                                        std::chrono::seconds(5));
    return r.out.find("boolean true") != std::string::npos;
}

class PortalService {
public:
    static constexpr const char* name = "org.freedesktop.portal.Desktop";

    // Starts the portal with `answers` (its options, see the script) and waits until it owns
    // its name; fails the test when it does not.
    explicit PortalService(const std::vector<std::string>& answers) : log_(dir_.path() / "calls.jsonl") {
        std::vector<std::string> argv{std::string(VESNEL_SOURCE_DIR) + "/tests/services/portal", "--log", log_.string()};
        argv.insert(argv.end(), answers.begin(), answers.end());
        process_ = std::make_unique<ChildProcess>(argv);
        for (int i = 0; i < 200 && !bus_name_owned(name); ++i) {
            if (process_->finished()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (!bus_name_owned(name)) ADD_FAILURE() << "the test portal did not come up: " << process_->err();
    }
    ~PortalService() {
        process_.reset();
        // The next portal must find the name free.
        for (int i = 0; i < 200 && bus_name_owned(name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    // Kills the portal as a crash would and waits until its name has left the bus.
    void crash() {
        process_.reset();
        for (int i = 0; i < 200 && bus_name_owned(name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (bus_name_owned(name)) ADD_FAILURE() << "the killed portal still owns its name";
    }

    // Every call so far, in order, one JSON object each.
    std::vector<QJsonObject> calls() const {
        std::vector<QJsonObject> out;
        std::istringstream lines(read_file(log_));
        for (std::string line; std::getline(lines, line);)
            out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
        return out;
    }
    // How many OpenFile calls so far.
    std::size_t open_file_calls() const {
        std::size_t count = 0;
        for (const QJsonObject& call : calls()) count += call["call"].toString() == QStringLiteral("OpenFile");
        return count;
    }

private:
    TempDir dir_{"vesnel-portal"};
    std::filesystem::path log_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace vesnel::testing
