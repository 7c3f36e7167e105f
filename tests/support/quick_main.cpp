// The entry of every Qt Quick test: the application object on the test X server, with the
// program's own toolkit settings; a widget application where VESNEL_WIDGETS_APPLICATION is
// defined.

#include <QGuiApplication>
#include <gtest/gtest.h>
#if defined(VESNEL_WIDGETS_APPLICATION)
#include <QApplication>
#endif

#include "ui/player_window.h"

#if defined(__SANITIZE_ADDRESS__)
// Qt 6.4's software scene graph keeps the texture of every Image it drew, and the picture behind
// it, past the window's end; matching those needs whole stacks through Qt's frames.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:QQuickImage::updatePaintNode\nleak:QQuickPixmap::load\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    vesnel::ui::configure_toolkit();
    char program[] = "vesnel-test";
    char platform_option[] = "-platform";
    char platform[] = "xcb";
    char* qt_argv[] = {program, platform_option, platform, nullptr};
    int qt_argc = 3;
#if defined(VESNEL_WIDGETS_APPLICATION)
    // As the program runs: widgets too, for Qt's own file dialog.
    QApplication application(qt_argc, qt_argv);
#else
    QGuiApplication application(qt_argc, qt_argv);
#endif
    return RUN_ALL_TESTS();
}
