#include "common/thread.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/os_error.h"

namespace vesnel {
namespace {

static_assert(sizeof(pthread_t) <= sizeof(unsigned long));

[[noreturn]] void stop(const char* failure, int error) {
    std::fprintf(stderr, "%s: %s\n", failure, os_error_message(error).c_str());
    std::abort();
}

struct Start {
    detail::ThreadEntry entry;
    void* body;
    char name[16];  // the kernel keeps 15 bytes and the terminator
};

void* thread_main(void* arg) {
    const Start start = *static_cast<Start*>(arg);
    delete static_cast<Start*>(arg);
    // The body runs under its name, however soon it starts.
    pthread_setname_np(pthread_self(), start.name);
    start.entry(start.body);
    return nullptr;
}

}  // namespace

unsigned long detail::start_thread(const char* name, std::size_t stack_bytes, bool detached,
                                   const char* failure, ThreadEntry entry, void* body) {
    pthread_attr_t attr;
    if (const int e = pthread_attr_init(&attr); e != 0) stop(failure, e);
    if (const int e = pthread_attr_setstacksize(&attr, stack_bytes); e != 0) stop(failure, e);
    auto* start = new Start{entry, body, {}};
    std::snprintf(start->name, sizeof start->name, "%s", name);
    char short_name[sizeof start->name];  // `start` belongs to the thread once it runs
    std::memcpy(short_name, start->name, sizeof short_name);
    pthread_t thread;
    const int e = pthread_create(&thread, &attr, thread_main, start);
    pthread_attr_destroy(&attr);
    if (e != 0) stop(failure, e);
    // Named here as well, so that it carries its name once this returns (unless it has
    // already ended): the handle is valid until the thread is let go below.
    pthread_setname_np(thread, short_name);
    if (detached) pthread_detach(thread);
    return static_cast<unsigned long>(thread);
}

JoinableThread& JoinableThread::operator=(JoinableThread&& o) noexcept {
    if (this != &o) {
        join();
        handle_ = std::exchange(o.handle_, 0);
        joinable_ = std::exchange(o.joinable_, false);
    }
    return *this;
}

void JoinableThread::join() {
    if (!joinable_) return;
    pthread_join(static_cast<pthread_t>(handle_), nullptr);
    joinable_ = false;
}

bool JoinableThread::join_for(std::chrono::nanoseconds limit) {
    if (!joinable_) return true;
    // The timed join counts on the wall clock.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    using std::chrono::seconds;
    const std::chrono::nanoseconds ahead =
        std::chrono::nanoseconds(deadline.tv_nsec) + std::max(limit, std::chrono::nanoseconds::zero());
    deadline.tv_sec += static_cast<time_t>(ahead / seconds(1));
    deadline.tv_nsec = static_cast<long>((ahead % seconds(1)).count());
    if (pthread_timedjoin_np(static_cast<pthread_t>(handle_), nullptr, &deadline) != 0) return false;
    joinable_ = false;
    return true;
}

}  // namespace vesnel
