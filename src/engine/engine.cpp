#include "engine/engine.h"

#include <utility>

#include "engine/engine_state.h"

namespace vesnel::engine {

EngineThread start_engine_thread(EngineConfig config, std::unique_ptr<audio::OutputBackend> backend,
                                 std::shared_ptr<ShellServices> services) {
    auto start = [config = std::move(config), backend = std::move(backend),
                  services = std::move(services)]() mutable {
        std::unique_ptr<Engine> engine = start_engine(std::move(config), std::move(backend), std::move(services),
                                                      [] { return std::chrono::steady_clock::now(); });
        {
            ChannelSource source(engine->receiver);
            while (run_pass(*engine, source)) {
            }
        }
        // Releases the engine state (the output first stops its stream), then the publisher and
        // the receiver: the member order of Engine.
        engine.reset();
    };
    return start_thread("rovu-engine", kThreadStack, "start engine thread", std::move(start));
}

}  // namespace vesnel::engine
