// The executable's entry: runs the program and turns its result into the exit status.

#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "main/app.h"
#include "main/command_line.h"
#include "main/failure_box.h"
#include "main/run_end.h"

#if defined(__SANITIZE_ADDRESS__)
// libdbus, reached by Qt while the failure box is up, keeps a buffer it never frees. Qt 6.4's
// software scene graph keeps the texture of every Image it drew, and the picture behind it,
// past the window's end; matching those needs whole stacks through Qt's frames, hence the slow
// unwinder.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:QQuickImage::updatePaintNode\nleak:QQuickPixmap::load\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

int main(int argc, char** argv) {
    // Blocks of megabytes (a long queue's session text, the file read at start) are given back
    // to the system when freed. Left to itself, the allocator raises this bound to the size of
    // the first such block freed, and the later ones then stay resident inside the heap.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);

    // Raw bytes, as the system gave them: an argument need not be valid text.
    std::vector<std::string> raw_args(argv, argv + argc);
    std::span<const std::string> args(raw_args);
    if (!args.empty()) args = args.subspan(1);

    vesnel::Result<void> result = vesnel::shell::app_main(args);
    if (result) return 0;

    const std::string line = vesnel::shell::failure_line(result.error());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (!vesnel::shell::has_headless_flag(raw_args)) vesnel::shell::show_failure_box(result.error());
    return 1;
}
