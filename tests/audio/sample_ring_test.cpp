#include "audio/sample_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "audio/shared_output_state.h"

namespace vesnel::audio {
namespace {

using Storage = detail::RingStorage<std::int16_t>;

RingSlot<std::int16_t> tagged(std::uint64_t n) {
    return {n, n + 1, n + 2, {static_cast<std::int16_t>(n), static_cast<std::int16_t>(~n)}};
}

TEST(SampleRing, Capacity4096FullOnePopAndWrap) {
    auto ring = std::make_shared<Storage>(4096);
    RingProducer<std::int16_t> producer(ring);
    RingConsumer<std::int16_t> consumer(ring);
    EXPECT_EQ(producer.capacity(), 4096u);
    EXPECT_EQ(producer.free_slots(), 4096u);

    for (std::uint64_t i = 0; i < 4096; ++i) producer.push(tagged(i));
    EXPECT_EQ(producer.free_slots(), 0u);
    EXPECT_EQ(ring->tail.load(), 4096u);

    RingSlot<std::int16_t> s;
    ASSERT_TRUE(consumer.pop(s));
    EXPECT_EQ(s.generation, 0u);
    EXPECT_EQ(producer.free_slots(), 1u);
    producer.push(tagged(4096));
    EXPECT_EQ(producer.free_slots(), 0u);

    // Drive both positions to 8191, then one more push and pop wraps them to 0.
    std::uint64_t next_pop = 1, next_push = 4097;
    while (ring->tail.load() != 8191) {
        ASSERT_TRUE(consumer.pop(s));
        ASSERT_EQ(s.generation, next_pop++);
        producer.push(tagged(next_push++));
    }
    ASSERT_TRUE(consumer.pop(s));
    ASSERT_EQ(s.generation, next_pop++);
    producer.push(tagged(next_push++));
    EXPECT_EQ(ring->tail.load(), 0u);
    while (consumer.pop(s)) ASSERT_EQ(s.generation, next_pop++);
    EXPECT_EQ(next_pop, next_push);
    EXPECT_EQ(ring->head.load(), 0u);
    EXPECT_EQ(producer.free_slots(), 4096u);
}

// Every head position with every fill level: empty and full are told apart and all slots
// are usable, in order, for each of the 2 x capacity starting positions.
TEST(SampleRing, EveryHeadTailPair) {
    for (std::size_t capacity : {1u, 2u, 5u}) {
        for (std::size_t start = 0; start < 2 * capacity; ++start) {
            for (std::size_t fill = 0; fill <= capacity; ++fill) {
                auto ring = std::make_shared<Storage>(capacity);
                RingProducer<std::int16_t> producer(ring);
                RingConsumer<std::int16_t> consumer(ring);
                RingSlot<std::int16_t> s;
                for (std::size_t i = 0; i < start; ++i) {
                    producer.push(tagged(0));
                    ASSERT_TRUE(consumer.pop(s));
                }
                ASSERT_EQ(ring->head.load(), start);
                for (std::size_t i = 0; i < fill; ++i) producer.push(tagged(i + 1));
                EXPECT_EQ(producer.free_slots(), capacity - fill) << capacity << " " << start << " " << fill;
                for (std::size_t i = 0; i < fill; ++i) {
                    ASSERT_TRUE(consumer.pop(s));
                    ASSERT_EQ(s.generation, i + 1);
                    ASSERT_EQ(s.samples[0], static_cast<std::int16_t>(i + 1));
                }
                EXPECT_FALSE(consumer.pop(s)) << capacity << " " << start << " " << fill;
                EXPECT_EQ(producer.free_slots(), capacity);
            }
        }
    }
}

TEST(SampleRingDeathTest, PushIntoFullRingStops) {
    auto [producer, consumer] = new_sample_ring<float>(4);
    for (int i = 0; i < 4; ++i) producer.push({});
    EXPECT_DEATH(producer.push({}), "reserved ring slot");
}

TEST(SampleRing, StorageReleasedWithBothHalves) {
    auto ring = std::make_shared<Storage>(8);
    std::weak_ptr<Storage> weak = ring;
    {
        RingProducer<std::int16_t> producer(ring);
        RingConsumer<std::int16_t> consumer(ring);
        ring.reset();
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_TRUE(weak.expired());
    // The positions sit on lines of their own.
    auto fresh = std::make_shared<Storage>(1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&fresh->head) % 128, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&fresh->tail) % 128, 0u);
}

TEST(PlayCursor, StartsAtZeroAndNeverTears) {
    SharedOutputState shared;
    EXPECT_EQ(shared.read_cursor(), (PlayCursor{0, 0, 0}));
    shared.publish_cursor(1, 2, 3);

    // A reader that starts while the writer is between its two increments spins until the
    // second one, then returns the new triple.
    shared.seq.fetch_add(1);
    shared.played_generation = 10;
    std::atomic<bool> done{false};
    PlayCursor got;
    std::thread reader([&] {
        got = shared.read_cursor();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    shared.played_segment = 20;
    shared.played_frame = 30;
    shared.seq.fetch_add(1);
    reader.join();
    EXPECT_EQ(got, (PlayCursor{10, 20, 30}));
}

// A cursor published with frames ahead runs on with the clock at the device's rate and stops
// at the last of them; one published without (a device that hands its buffers straight to the
// speaker) stays where it is.
TEST(PlayCursor, HeardCursorRunsOnAtTheRateUpToItsFramesAhead) {
    constexpr std::int64_t kAt = 5'000'000'000;  // ns
    struct Case {
        const char* what;
        std::uint64_t ahead;
        std::int64_t now;  // ns
        std::uint32_t rate;
        std::uint64_t frame;
    };
    const Case cases[] = {
        {"at the moment of publishing", 48000, kAt, 48000, 100},
        {"half a second later", 48000, kAt + 500'000'000, 48000, 100 + 24000},
        {"whole seconds and a fraction", 1'000'000, kAt + 2'250'000'000, 44100, 100 + 2 * 44100 + 11025},
        {"past the frames ahead", 1000, kAt + 500'000'000, 48000, 100 + 1000},
        {"nothing ahead", 0, kAt + 500'000'000, 48000, 100},
        {"a clock before publishing", 48000, kAt - 1'000'000, 48000, 100},
        {"hours later, no overflow", ~0ULL, kAt + 36'000'000'000'000, 192000, 100 + 36'000ULL * 192000},
    };
    for (const Case& c : cases) {
        SharedOutputState shared;
        shared.publish_heard(PlayCursor{3, 7, 100}, kAt, c.ahead);
        EXPECT_EQ(shared.heard_cursor(c.now, c.rate), (PlayCursor{3, 7, c.frame})) << c.what;
        EXPECT_EQ(shared.read_cursor(), (PlayCursor{3, 7, 100})) << c.what;
    }
    SharedOutputState plain;
    plain.publish_cursor(1, 2, 3);
    EXPECT_EQ(plain.heard_cursor(kAt * 3, 48000), (PlayCursor{1, 2, 3}));
}

// The engine thread pushes millions of frames and reads the cursor; the stream thread pops
// them and publishes a cursor every so often. The consumer sees every frame once, in order;
// the reader never sees a mix of two publishes, and the cursor never goes back.
TEST(SampleRingStress, TwoThreadsRingAndCursor) {
    constexpr std::uint64_t kFrames = 4'000'000;
    SharedOutputState shared;
    auto [producer, consumer] = new_sample_ring<std::int32_t>(4096);
    std::atomic<bool> consumer_ok{true};

    std::thread stream([&, consumer = std::move(consumer)]() mutable {
        RingSlot<std::int32_t> s;
        std::uint64_t expected = 1;
        while (expected <= kFrames) {
            if (!consumer.pop(s)) continue;
            if (s.frame != expected || s.segment != expected * 3 ||
                s.samples[0] != static_cast<std::int32_t>(expected) ||
                s.samples[1] != -static_cast<std::int32_t>(expected)) {
                consumer_ok = false;
                return;
            }
            if (expected % 97 == 0) shared.publish_cursor(expected, expected * 3, expected * 7);
            ++expected;
        }
    });

    std::uint64_t pushed = 0, last_seen = 0, torn = 0, backwards = 0;
    while (pushed < kFrames) {
        std::size_t free = producer.free_slots();
        for (; free > 0 && pushed < kFrames; --free) {
            ++pushed;
            producer.push({0, pushed * 3, pushed,
                           {static_cast<std::int32_t>(pushed), -static_cast<std::int32_t>(pushed)}});
        }
        const PlayCursor c = shared.read_cursor();
        if (c.segment != c.generation * 3 || c.frame != c.generation * 7) ++torn;
        if (c.generation < last_seen) ++backwards;
        last_seen = c.generation;
    }
    stream.join();
    EXPECT_TRUE(consumer_ok.load());
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
    const std::uint64_t last = kFrames / 97 * 97;
    EXPECT_EQ(shared.read_cursor(), (PlayCursor{last, last * 3, last * 7}));
}

}  // namespace
}  // namespace vesnel::audio
