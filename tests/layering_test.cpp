// The floors of the program, read from the include lines of src/ and ui/: a file includes only
// headers of its own floor and of the floors below it, the one way the libraries link
// (src/*/CMakeLists.txt, ui/CMakeLists.txt). Tests and benchmarks may include anything.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Floor {
    const char* name;
    const char* folder;                   // from the source root
    std::set<std::string> may_include;    // besides itself
    bool qt;                              // whether it may include Qt
};

// Lowest first. The engine and everything below it link no Qt; the window's markup stands on
// common alone; session and library stand side by side; the library reads lengths with the
// decoder's container readers; main wires them all.
const std::vector<Floor>& floors() {
    static const std::vector<Floor> all = {
        {"common", "src/common", {}, false},
        {"audio", "src/audio", {"common"}, false},
        {"decoder", "src/decoder", {"common"}, false},
        {"engine", "src/engine", {"common", "audio", "decoder"}, false},
        {"session", "src/session", {"common", "engine"}, true},
        {"library", "src/library", {"common", "decoder", "engine"}, true},
        {"ui", "ui", {"common"}, true},
        {"platform", "src/platform", {"common", "engine", "library", "ui"}, true},
        {"main", "src/main", {"common", "audio", "decoder", "engine", "session", "library", "platform", "ui"}, true},
    };
    return all;
}

const Floor* floor_named(const std::string& name) {
    for (const Floor& f : floors()) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

// The floor a path under the source root lies on; none outside them.
const Floor* floor_of(const fs::path& relative) {
    const std::string text = relative.generic_string();
    for (const Floor& f : floors()) {
        const std::string folder = std::string(f.folder) + "/";
        if (text.compare(0, folder.size(), folder) == 0) return &f;
    }
    return nullptr;
}

bool is_qt_header(const std::string& header) {
    // QString, QtGlobal, QtCore/qobject.h; and the lower-case qglobal.h kind.
    static const std::regex qt(R"(^(Q[A-Za-z]|q[a-z0-9_]*\.h$))");
    return std::regex_search(header, qt);
}

struct Report {
    std::vector<std::string> violations;      // "file:line: why"
    std::map<std::string, int> project_includes;  // per floor, the includes of the program's own headers read
};

// Reads every source file under the floors of `root` and reports each include that goes
// against them.
Report check(const fs::path& root) {
    static const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    Report report;
    for (const Floor& floor : floors()) {
        const fs::path folder = root / floor.folder;
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".hpp" && ext != ".inc")) continue;
            const fs::path file = entry.path().lexically_relative(root);
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch m;
                if (!std::regex_search(line, m, include_line)) continue;
                const std::string header = m[2];
                const std::string where = file.generic_string() + ":" + std::to_string(number) + ": ";
                if (is_qt_header(header) && m[1] == "<") {
                    if (!floor.qt) report.violations.push_back(where + floor.name + " includes Qt: " + header);
                    continue;
                }
                // The program's own header: by its folder, or beside the including file.
                const Floor* target = nullptr;
                if (header.find('/') == std::string::npos) {
                    if (m[1] == "\"") target = &floor;
                } else if (header.rfind("../", 0) == 0 || header.rfind("./", 0) == 0) {
                    const fs::path resolved = (entry.path().parent_path() / header).lexically_normal();
                    target = floor_of(resolved.lexically_relative(root));
                    if (!target) report.violations.push_back(where + "a relative include leaves the floors: " + header);
                } else {
                    target = floor_named(header.substr(0, header.find('/')));
                }
                if (!target) continue;  // a library's header
                ++report.project_includes[floor.name];
                if (target != &floor && !floor.may_include.count(target->name)) {
                    report.violations.push_back(where + floor.name + " includes " + target->name + ": " + header);
                }
            }
        }
    }
    return report;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(Layering, EveryFloorIncludesOnlyWhatLiesBelowIt) {
    const Report report = check(VESNEL_SOURCE_DIR);
    EXPECT_TRUE(report.violations.empty()) << joined(report.violations);
    // Every floor was read: a wrong root or pattern would pass without looking.
    for (const Floor& f : floors()) EXPECT_GT(report.project_includes.count(f.name), 0u) << f.folder << " not read";
}

// A small tree of the same floors, with one file per case.
TEST(Layering, IncludesAgainstTheFloorsAreCaught) {
    const struct {
        const char* file;
        const char* text;
        bool caught;
    } cases[] = {
        {"src/engine/plant.cpp", "#include \"session/session.h\"\n", true},
        {"src/engine/plant2.cpp", "  #  include \"main/app.h\"\n", true},
        {"src/decoder/plant.cpp", "#include \"../engine/records.h\"\n", true},
        {"src/audio/plant2.cpp", "#include \"../../ui/player_window.h\"\n", true},
        {"src/audio/plant.cpp", "#include <QString>\n", true},
        {"src/common/plant.h", "#include <QtCore/qobject.h>\n", true},
        {"src/common/plant2.h", "#include \"audio/sample_ring.h\"\n", true},
        {"src/decoder/plant2.cpp", "#include \"audio/sample_convert.h\"\n", true},
        {"ui/plant.cpp", "#include \"engine/records.h\"\n", true},
        {"src/session/plant.cpp", "#include \"library/track_info.h\"\n", true},
        {"src/library/plant.cpp", "#include \"session/session.h\"\n", true},
        {"src/platform/plant.cpp", "#include \"main/windowed.h\"\n", true},
        // What the floors allow.
        {"src/engine/fine.cpp", "#include \"audio/sample_ring.h\"\n#include \"decoder/resampler.h\"\n#include <vector>\n",
         false},
        {"src/library/fine.cpp", "#include \"engine/records.h\"\n#include <QImage>\n", false},
        {"ui/fine.cpp", "#include \"common/result.h\"\n#include \"queue_model.h\"\n#include <QQuickItem>\n", false},
        {"src/main/fine.cpp",
         "#include \"platform/pickers.h\"\n#include \"session/session.h\"\n#include \"ui/player_window.h\"\n", false},
        {"src/engine/comment.cpp", "// #include \"ui/player_window.h\"\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        vesnel::testing::TempDir root("vesnel-layering");
        fs::create_directories((root / c.file).parent_path());
        std::ofstream(root / c.file) << c.text;
        const Report report = check(root.path());
        EXPECT_EQ(report.violations.size(), c.caught ? 1u : 0u) << joined(report.violations);
        if (c.caught && report.violations.size() == 1) {
            EXPECT_EQ(report.violations[0].rfind(std::string(c.file) + ":", 0), 0u) << report.violations[0];
        }
    }
}

}  // namespace
