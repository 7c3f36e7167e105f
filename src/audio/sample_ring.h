#pragma once
// Single-producer single-consumer ring of tagged stereo frames between the engine thread
// (producer) and the output stream thread (consumer). Lock-free and allocation-free after
// creation. Positions run over 0 .. 2*capacity-1 so that full and empty differ without a
// spare slot.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace vesnel::audio {

template <class T>
struct RingSlot {
    std::uint64_t generation = 0;  // engine flush generation at push time
    std::uint64_t segment = 0;     // playback segment the frame belongs to
    std::uint64_t frame = 0;       // frame number within the segment, from 1
    T samples[2] = {};             // left, right (both the mono mix on a mono device)
};

namespace detail {

inline constexpr std::size_t kLine = 128;

template <class T>
struct RingStorage {
    explicit RingStorage(std::size_t cap) : capacity(cap), slot_array(new RingSlot<T>[cap]) {}

    // Immutable after creation.
    const std::size_t capacity;
    const std::unique_ptr<RingSlot<T>[]> slot_array;

    // Atomic, written by the consumer only.
    alignas(kLine) std::atomic<std::size_t> head{0};
    // Atomic, written by the producer only.
    alignas(kLine) std::atomic<std::size_t> tail{0};
    char pad_[kLine - sizeof(std::atomic<std::size_t>)];

    std::size_t index(std::size_t p) const { return p < capacity ? p : p - capacity; }
    std::size_t next(std::size_t p) const { return p + 1 == 2 * capacity ? 0 : p + 1; }
    std::size_t distance(std::size_t h, std::size_t t) const {
        return h <= t ? t - h : 2 * capacity - h + t;
    }

    static void* operator new(std::size_t n) { return ::operator new(n, std::align_val_t{kLine}); }
    static void operator delete(void* p) { ::operator delete(p, std::align_val_t{kLine}); }
};

}  // namespace detail

// Engine thread only.
template <class T>
class RingProducer {
public:
    RingProducer() = default;
    explicit RingProducer(std::shared_ptr<detail::RingStorage<T>> ring) : ring_(std::move(ring)) {}

    std::size_t capacity() const { return ring_->capacity; }

    // Reloads the consumer's position; the number of slots that can be pushed now.
    std::size_t free_slots() {
        cached_head_ = ring_->head.load(std::memory_order_acquire);
        return ring_->capacity - ring_->distance(cached_head_, tail_);
    }

    // Pushes one slot. Pushing into a full ring is a broken invariant and stops the program.
    void push(const RingSlot<T>& slot) {
        if (ring_->distance(cached_head_, tail_) == ring_->capacity) {
            cached_head_ = ring_->head.load(std::memory_order_acquire);
            if (ring_->distance(cached_head_, tail_) == ring_->capacity) {
                std::fputs("reserved ring slot\n", stderr);
                std::abort();
            }
        }
        ring_->slot_array[ring_->index(tail_)] = slot;
        tail_ = ring_->next(tail_);
        ring_->tail.store(tail_, std::memory_order_release);
    }

private:
    std::shared_ptr<detail::RingStorage<T>> ring_;
    std::size_t cached_head_ = 0;
    std::size_t tail_ = 0;
};

// Output callback only: no allocation, no lock.
template <class T>
class RingConsumer {
public:
    RingConsumer() = default;
    explicit RingConsumer(std::shared_ptr<detail::RingStorage<T>> ring) : ring_(std::move(ring)) {}

    // Copies the oldest slot into `out`; false when the ring is empty.
    bool pop(RingSlot<T>& out) {
        if (head_ == cached_tail_) {
            cached_tail_ = ring_->tail.load(std::memory_order_acquire);
            if (head_ == cached_tail_) return false;
        }
        out = ring_->slot_array[ring_->index(head_)];
        head_ = ring_->next(head_);
        ring_->head.store(head_, std::memory_order_release);
        return true;
    }

    // The oldest slot, left in the ring; nothing when the ring is empty.
    const RingSlot<T>* front() {
        if (head_ == cached_tail_) {
            cached_tail_ = ring_->tail.load(std::memory_order_acquire);
            if (head_ == cached_tail_) return nullptr;
        }
        return &ring_->slot_array[ring_->index(head_)];
    }

private:
    std::shared_ptr<detail::RingStorage<T>> ring_;
    std::size_t head_ = 0;
    std::size_t cached_tail_ = 0;
};

template <class T>
std::pair<RingProducer<T>, RingConsumer<T>> new_sample_ring(std::size_t capacity) {
    auto ring = std::make_shared<detail::RingStorage<T>>(capacity);
    return {RingProducer<T>(ring), RingConsumer<T>(ring)};
}

}  // namespace vesnel::audio
