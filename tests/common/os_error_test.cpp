/*
 * Checks that os_error_message gives the system's text for an errno, and that os_error_text adds
 * "(os error N)", also for unknown codes.
 */
#include "common/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vesnel {
namespace {

TEST(OsError, MessageAndDisplayText) {
    EXPECT_EQ(os_error_message(ENOENT), "No such file or directory");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(9999), "Unknown error 9999 (os error 9999)");
}

}  // namespace
}  // namespace vesnel
