#pragma once
// Starting the engine thread "rovu-engine"; main joins it after it has sent Quit.

#include <memory>

#include "audio/output_backend.h"
#include "common/thread.h"
#include "engine/records.h"
#include "engine/shell_services.h"

namespace vesnel::engine {

// The running engine thread. join() (or dropping the handle) waits for its end, so send Quit
// first: the engine holds a sender of its own and never sees the channel close.
using EngineThread = JoinableThread;

// Starts the engine thread with a 2 MiB stack, named "rovu-engine". A thread that cannot be
// started stops the program with "start engine thread".
EngineThread start_engine_thread(EngineConfig config, std::unique_ptr<audio::OutputBackend> backend,
                                 std::shared_ptr<ShellServices> services);

}  // namespace vesnel::engine
