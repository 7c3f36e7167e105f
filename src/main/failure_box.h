#pragma once
// The message box that reports a failed start to a user who started the program by hand.

#include <string>

namespace vesnel::shell {

// Shows a modal "Vesnel could not start" box with the text and waits until it is dismissed.
// Does nothing when no X display can be reached. Call with no Qt application object alive.
void show_failure_box(const std::string& text);

}  // namespace vesnel::shell
