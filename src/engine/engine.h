#pragma once
// Starting and joining the engine thread "rovu-engine".

#include <memory>

#include "audio/output_backend.h"
#include "engine/records.h"
#include "engine/shell_services.h"

namespace vesnel::engine {

// The running engine thread; join() waits for it (after Quit has been sent).
class EngineThread {
public:
    EngineThread() = default;
    EngineThread(EngineThread&& o) noexcept;
    EngineThread& operator=(EngineThread&& o) noexcept;
    ~EngineThread();  // a still-joinable thread is detached: it ends with the process
    void join();
    bool joinable() const { return joinable_; }

    struct Start;  // internal

private:
    friend EngineThread start_engine_thread(EngineConfig, std::unique_ptr<audio::OutputBackend>,
                                            std::shared_ptr<ShellServices>);
    unsigned long thread_ = 0;  // pthread_t
    bool joinable_ = false;
};

// Starts the engine thread with a 2 MiB stack, named "rovu-engine". A thread that cannot be
// started stops the program with "start engine thread".
EngineThread start_engine_thread(EngineConfig config, std::unique_ptr<audio::OutputBackend> backend,
                                 std::shared_ptr<ShellServices> services);

}  // namespace vesnel::engine
