#pragma once
// What the end-to-end runs of the real `vesnel --headless` binary share: where it and the
// fixtures are, the report's lines and notices, and a fresh config folder per test.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/poll.h"
#include "support/temp_dir.h"

namespace vesnel::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesnel::testing::ChildProcess;
using vesnel::testing::poll_until;
using vesnel::testing::ProcessResult;
using vesnel::testing::run_process;
using vesnel::testing::run_shell;
using vesnel::testing::stop_process;

inline const fs::path kFixtures = VESNEL_FIXTURES;
inline const std::string kBinary = VESNEL_BINARY;
inline const std::string kPulse = VESNEL_PULSE_HELPER;

inline std::map<std::string, std::string> parse_report(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

using vesnel::testing::read_file;

class HeadlessRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the test services";
        dir_ = fs::temp_directory_path() /
               ("vesnel-e2e-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "config");
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::vector<std::string> argv(std::vector<std::string> extra) const {
        std::vector<std::string> a{kBinary, "--headless", "--config-dir", (dir_ / "config").string()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    static std::string pulse(const std::string& args) { return kPulse + " " + args; }

    fs::path dir_;
};

inline void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The sink that our stream ("sink-input") plays on, by name; empty when there is none.
inline std::string sink_of_our_stream() {
    const ProcessResult r = run_process({"/bin/sh", "-c",
        "pactl list short sink-inputs | awk '{print $2}' | head -n 1 | "
        "xargs -r -I{} sh -c 'pactl list short sinks | awk -v i={} \"\\$1==i{print \\$2}\"'"}, 5s);
    std::string s = r.out;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

inline std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + separator.size()) {
        parts.push_back(text.substr(from, at - from));
    }
    parts.push_back(text.substr(from));
    return parts;
}

// Each notice of a report line by its first line (the report writes a line feed as \n).
inline std::vector<std::string> first_lines(const std::string& notices) {
    std::vector<std::string> lines;
    for (const std::string& notice : split(notices, " | ")) lines.push_back(notice.substr(0, notice.find("\\n")));
    return lines;
}

// The notices that tell of the session: the audio side's own (a device that a loaded machine
// was slow to give) are not what these runs check.
inline std::vector<std::string> session_notices(const std::string& notices) {
    std::vector<std::string> lines = first_lines(notices);
    std::erase_if(lines, [](const std::string& line) {
        return line == "Audio output reconnected." || line == "No audio output device. Connect speakers or headphones.";
    });
    return lines;
}

}  // namespace vesnel::e2e
