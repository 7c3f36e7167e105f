#pragma once
// Channels between threads. Unbounded: many senders, one receiver, send never blocks.
// Bounded: a send that drops its message when the channel is full. Both report when every
// sender (or the receiver) is gone.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vesnel::engine {

// What a receive found: a message; none in time (a timed wait) or none waiting (a look that
// never waits); or no message left and every sender gone.
enum class RecvStatus { Value, Timeout, Empty, Disconnected };

namespace detail {

template <class T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t capacity = 0;  // 0: unbounded
    std::size_t senders = 0;
    bool receiver_alive = true;
};

// Counts the live senders of one core; the count is what tells the receiver that all are gone.
template <class T>
class SenderBase {
public:
    SenderBase() = default;
    explicit SenderBase(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
    SenderBase(const SenderBase& o) : core_(o.core_) { attach(); }
    SenderBase(SenderBase&& o) noexcept : core_(std::move(o.core_)) {}
    SenderBase& operator=(SenderBase o) noexcept {
        std::swap(core_, o.core_);
        return *this;
    }
    ~SenderBase() { detach(); }

    // Never blocks. False when the receiver is gone, or (bounded) when the channel is full.
    bool try_send(T value) {
        if (!core_) return false;
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) return false;
            if (core_->capacity != 0 && core_->items.size() >= core_->capacity) return false;
            core_->items.push_back(std::move(value));
        }
        core_->ready.notify_one();
        return true;
    }

private:
    void attach() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    void detach() {
        if (!core_) return;
        bool last = false;
        {
            std::lock_guard lock(core_->mutex);
            last = --core_->senders == 0;
        }
        if (last) core_->ready.notify_all();
        core_.reset();
    }

    std::shared_ptr<ChannelCore<T>> core_;
};

}  // namespace detail

template <class T>
class Sender : public detail::SenderBase<T> {
public:
    using detail::SenderBase<T>::SenderBase;
    // Fire and forget: false (and the value dropped) when the receiver is gone.
    bool send(T value) { return this->try_send(std::move(value)); }
};

template <class T>
class BoundedSender : public detail::SenderBase<T> {
public:
    using detail::SenderBase<T>::SenderBase;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        release();
        core_ = std::move(o.core_);
        return *this;
    }
    ~Receiver() { release(); }

    // Waits at most `timeout` for a message: Timeout when none came.
    RecvStatus recv_for(std::chrono::nanoseconds timeout, T& out) {
        std::unique_lock lock(core_->mutex);
        if (!core_->ready.wait_for(lock, timeout,
                                   [&] { return !core_->items.empty() || core_->senders == 0; })) {
            return RecvStatus::Timeout;
        }
        return take(out);
    }

    // Whether a waiting message satisfies `pred`; takes none and never waits.
    template <class Pred>
    bool any_waiting(Pred pred) {
        std::lock_guard lock(core_->mutex);
        return std::any_of(core_->items.begin(), core_->items.end(), pred);
    }

    // Never waits: Empty when no message is waiting.
    RecvStatus try_recv(T& out) {
        std::lock_guard lock(core_->mutex);
        if (core_->items.empty() && core_->senders != 0) return RecvStatus::Empty;
        return take(out);
    }

private:
    RecvStatus take(T& out) {
        if (core_->items.empty()) return RecvStatus::Disconnected;
        out = std::move(core_->items.front());
        core_->items.pop_front();
        return RecvStatus::Value;
    }
    void release() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        core_->items.clear();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

template <class T>
std::pair<BoundedSender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity) {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    core->capacity = capacity;
    return {BoundedSender<T>(core), Receiver<T>(core)};
}

}  // namespace vesnel::engine
