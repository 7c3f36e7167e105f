// The engine thread: a pthread with a 2 MiB stack named "rovu-engine", joined by main after
// it has sent Quit.

#include "engine/engine.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/engine_state.h"

namespace vesnel::engine {

struct EngineThread::Start {
    EngineConfig config;
    std::unique_ptr<audio::OutputBackend> backend;
    std::shared_ptr<ShellServices> services;
};

namespace {

constexpr std::size_t kEngineStack = 2 * 1024 * 1024;

void* engine_thread_main(void* arg) {
    std::unique_ptr<EngineThread::Start> start(static_cast<EngineThread::Start*>(arg));
    std::unique_ptr<Engine> engine =
        start_engine(std::move(start->config), std::move(start->backend), std::move(start->services),
                     [] { return std::chrono::steady_clock::now(); });
    start.reset();
    {
        ChannelSource source(engine->receiver);
        while (run_pass(*engine, source)) {
        }
    }
    // Releases the engine state (the output first stops its stream), then the publisher and
    // the receiver: the member order of Engine.
    engine.reset();
    return nullptr;
}

[[noreturn]] void stop(const char* what, int error) {
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(error));
    std::abort();
}

}  // namespace

EngineThread::EngineThread(EngineThread&& o) noexcept
    : thread_(std::exchange(o.thread_, 0)), joinable_(std::exchange(o.joinable_, false)) {}

EngineThread& EngineThread::operator=(EngineThread&& o) noexcept {
    if (this != &o) {
        if (joinable_) pthread_detach(static_cast<pthread_t>(thread_));
        thread_ = std::exchange(o.thread_, 0);
        joinable_ = std::exchange(o.joinable_, false);
    }
    return *this;
}

EngineThread::~EngineThread() {
    if (joinable_) pthread_detach(static_cast<pthread_t>(thread_));
}

void EngineThread::join() {
    if (!joinable_) return;
    pthread_join(static_cast<pthread_t>(thread_), nullptr);
    joinable_ = false;
}

EngineThread start_engine_thread(EngineConfig config, std::unique_ptr<audio::OutputBackend> backend,
                                 std::shared_ptr<ShellServices> services) {
    static_assert(sizeof(pthread_t) <= sizeof(unsigned long));
    auto* start = new EngineThread::Start{std::move(config), std::move(backend), std::move(services)};
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) stop("start engine thread", rc);
    rc = pthread_attr_setstacksize(&attr, kEngineStack);
    if (rc != 0) stop("start engine thread", rc);
    pthread_t thread;
    rc = pthread_create(&thread, &attr, engine_thread_main, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) stop("start engine thread", rc);
    pthread_setname_np(thread, "rovu-engine");
    EngineThread handle;
    handle.thread_ = static_cast<unsigned long>(thread);
    handle.joinable_ = true;
    return handle;
}

}  // namespace vesnel::engine
