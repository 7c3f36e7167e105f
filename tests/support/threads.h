#pragma once
// The threads of this process by name, as the kernel keeps them (at most 15 bytes each).

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace vesnel::testing {

inline std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    return names;
}

}  // namespace vesnel::testing
