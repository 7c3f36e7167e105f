#pragma once
// The program's main sequence: everything of a run but turning its result into an exit status.

#include <span>
#include <string>

#include "common/result.h"

namespace vesnel::shell {

// Runs the program with the raw arguments (program path left out); an error is a start-up failure.
Result<void> app_main(std::span<const std::string> args);

}  // namespace vesnel::shell
