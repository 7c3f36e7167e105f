// The licence files at the project's root: the program's own MIT licence, and a notice for
// every shared library the built executable loads directly, as its dynamic section lists them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vesnel::testing::read_file;

TEST(Notices, TheProgramIsMitLicensedToTheVesnelDevelopers) {
    const std::string licence = read_file(fs::path(VESNEL_SOURCE_DIR) / "LICENSE");
    EXPECT_EQ(licence.rfind("MIT License\n", 0), 0u);
    EXPECT_NE(licence.find("Copyright (c) 2026 the Vesnel developers\n"), std::string::npos);
}

TEST(Notices, EveryLibraryTheExecutableLinksHasANotice) {
    const std::string notices = read_file(fs::path(VESNEL_SOURCE_DIR) / "THIRD_PARTY_NOTICES.md");
    ASSERT_FALSE(notices.empty());
    const vesnel::testing::ProcessResult r =
        vesnel::testing::run_process({"/usr/bin/readelf", "--dynamic", "--wide", VESNEL_BINARY}, 20s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    std::vector<std::string> libraries;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), needed); it != std::sregex_iterator(); ++it) {
        const std::string library = (*it)[1].str();
        // A sanitizer build's own runtime is not shipped.
        if (library.rfind("libasan", 0) == 0 || library.rfind("libubsan", 0) == 0 || library.rfind("libtsan", 0) == 0) {
            continue;
        }
        libraries.push_back(library);
    }
    ASSERT_GT(libraries.size(), 3u) << r.out;
    for (const std::string& library : libraries) {
        EXPECT_NE(notices.find("`" + library + "`"), std::string::npos) << library << " has no notice";
    }
}

}  // namespace
