#include "common/os_error.h"

#include <string.h>

namespace vesnel {

std::string os_error_message(int error_number) {
    char buffer[256];
    // GNU strerror_r: thread-safe, may return a static text instead of filling the buffer.
    return strerror_r(error_number, buffer, sizeof buffer);
}

std::string os_error_text(int error_number) {
    return os_error_message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace vesnel
