#include "engine/engine.h"

#include <utility>

#include "engine/engine_state.h"

namespace vesnel::engine {

EngineThread start_engine_thread(EngineConfig config, std::unique_ptr<audio::OutputBackend> backend,
                                 std::shared_ptr<ShellServices> services) {
    std::shared_ptr<ProgressCount> progress =
        config.progress ? config.progress : std::make_shared<ProgressCount>();
    auto start = [config = std::move(config), backend = std::move(backend), services = std::move(services),
                  progress = std::move(progress)]() mutable {
        std::unique_ptr<Engine> engine = start_engine(std::move(config), std::move(backend), std::move(services),
                                                      [] { return std::chrono::steady_clock::now(); });
        {
            ChannelSource source(engine->receiver);
            while (run_pass(*engine, source)) progress->step();
        }
        // The session is saved. The output stops its stream first (a sound server may be slow
        // to answer); then the rest of the engine state goes, and the publisher and the receiver
        // last: the member order of Engine.
        progress->step();
        engine->output.reset();
        progress->step();
        engine.reset();
    };
    return start_thread("rovu-engine", kThreadStack, "start engine thread", std::move(start));
}

}  // namespace vesnel::engine
