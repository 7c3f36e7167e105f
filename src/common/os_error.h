#pragma once
// The texts of operating-system errors (errno values).

#include <string>

namespace vesnel {

// The system's message for the error, as strerror words it; thread-safe.
std::string os_error_message(int error_number);

// The display text of the error: the system's message, then " (os error N)".
std::string os_error_text(int error_number);

}  // namespace vesnel
