#pragma once
// A slow disk for tests, without root and without a slow mount: the C library's pread,
// pread64, fsync and fdatasync are replaced by ones that wait first for chosen files (by a part
// of their path), then do the real call.
//
// Linked into a test executable (library vesnel_slow_io), they stand before the C library's
// for the whole process, and the functions below set them. Preloaded into a child process
// (LD_PRELOAD with the shared library vesnel_slow_io_preload), they take their settings from
// its environment once, at load:
//   SLOW_IO_FIRST_READ=PART=MS  the first pread of each file whose path holds PART waits MS ms
//   SLOW_IO_FSYNC=PART=MS       every fsync and fdatasync of such a file waits MS ms
//   SLOW_IO_MARK=FILE           created when a delayed read begins to wait
// Only pread is slowed, the call through which the decoder reads a track; the tag readers' plain
// reads are not.

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace vesnel::testing::slow_io {

// The first pread of each file (by device and inode) whose path holds `path_part` waits
// `delay`; later reads of it do not.
void delay_first_read(const std::string& path_part, std::chrono::milliseconds delay);
// Every pread of a file whose path holds `path_part` waits until release(): a disk that does
// not answer.
void hold_reads(const std::string& path_part);
// Lets held reads go on and stops holding new ones.
void release();
// Every fsync and fdatasync of a file (or folder) whose path holds `path_part` waits `delay`.
void delay_fsync(const std::string& path_part, std::chrono::milliseconds delay);
// Back to the plain calls; held reads go on.
void reset();
// How many reads have begun to wait since the last reset().
int waiting_reads_begun();

// This process's environment for a child that runs on the slow disk: `library` (the file of
// vesnel_slow_io_preload) preloaded, and `settings` (SLOW_IO_FIRST_READ, ...). A child built
// with the address sanitizer is told not to insist on coming first among the loaded libraries.
inline std::vector<std::string> preloaded_environment(const std::string& library,
                                                      std::map<std::string, std::optional<std::string>> settings) {
    settings["LD_PRELOAD"] = library;
    const char* asan = std::getenv("ASAN_OPTIONS");
    settings["ASAN_OPTIONS"] = (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) +
                               "verify_asan_link_order=0";
    return environment_with(settings);
}

}  // namespace vesnel::testing::slow_io
