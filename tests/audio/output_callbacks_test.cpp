/*
 * Checks the audio output path against its data types. A table of cases drives
 * output_data_callback over several sample formats, channel counts, pause, mute, gain, stale
 * generations, a flush landing mid-buffer and a ring running dry, and checks the device buffer,
 * the underrun count, the published cursor and what stays in the ring. Further tests cover take
 * and reapply for a stream with a buffer of its own, has_current_frames dropping stale slots, the
 * error callback's flag, how make_output_pipe matches format and ring size, the sample conversion
 * tables, and push_frames' tagging, clamping and mono mixing. Each test builds its own
 * SharedOutputState and ring, so no test depends on another's state.
 */
#include "audio/output_callbacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio/played_runs.h"
#include "audio/sample_convert.h"

namespace vesnel::audio {
namespace {

// Used where conversions and push_frames must turn a non-finite input into silence rather than
// pass it on.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A ring consumer that can land a flush right after its n-th pop, before the callback has
// finished the frame it popped for.
template <class T>
struct FlushingConsumer {
    // The real consumer; every pop goes through it, so the ring's contents are the same as without
    // the wrapper.
    RingConsumer<T> inner;
    // Where the flush is stored; it must point at the same state the callback reads, or the flush
    // would go unseen.
    SharedOutputState* shared = nullptr;
    int flush_after_pop = 0;  // 1-based; 0: never
    // The generation stored as the flush; any slot tagged with an older one is stale from then on.
    std::uint64_t flush_to = 0;
    // Counts only successful pops, so a pop on an empty ring never triggers the flush.
    int pops = 0;
    // The flush lands after the slot is handed out, which is the race the callback must handle:
    // the popped frame is already of an old generation when it is about to be heard.
    bool pop(RingSlot<T>& out) {
        const bool ok = inner.pop(out);
        if (ok && ++pops == flush_after_pop) shared->generation.store(flush_to);
        return ok;
    }
};

// One ring entry before conversion: the three tags the callback checks and reports, and the stereo
// pair that push_sample turns into the device type.
struct Slot {
    std::uint64_t generation, segment, frame;
    float left, right;
};

// One row of the callback table: the state and ring set up before one output_data_callback call,
// and everything expected after it.
struct CallbackCase {
    std::string name;
    OutputFormat format = OutputFormat::F32;
    std::size_t channels = 2;
    std::size_t frames = 0;        // device buffer length in frames
    std::size_t extra_samples = 0; // a trailing partial frame
    bool paused = false;
    bool muted = false;
    float gain = 1.0f;
    // The shared state's generation at the start; slots of an older generation are skipped as
    // stale.
    std::uint64_t generation = 0;
    // Pushed in this order, so a row can put stale slots ahead of current ones.
    std::vector<Slot> ring;
    // Passed to FlushingConsumer; 0 leaves the generation alone for the whole call.
    int flush_after_pop = 0;
    std::uint64_t flush_to = 0;
    // Per buffer frame: the first two samples heard, or nothing for a silent frame.
    std::vector<std::optional<StereoFrame>> heard;
    // Expected increase over the 5 the test presets, not an absolute count.
    std::uint64_t underruns = 0;
    std::optional<PlayCursor> cursor;  // nothing: not published
    // Slots not popped by the end of the call; compared against the producer's free slots.
    std::size_t left_in_ring = 0;
};

// Lets gtest print a failing row readably; the format shows as its integer value.
void PrintTo(const CallbackCase& c, std::ostream* os) {
    *os << c.name << " (format " << static_cast<int>(c.format) << ", " << c.channels << " channels, " << c.frames
        << " frames)";
}

// Builds n consecutive frames from `first`, right the negation of left. For slots(0, 1, 1, 3) the
// frames are 1, 2, 3 with left 1/128, 2/128, 3/128; the modulo keeps every value below 100/128, so
// no sample is ever clamped.
std::vector<Slot> slots(std::uint64_t gen, std::uint64_t seg, std::uint64_t first, std::size_t n) {
    std::vector<Slot> out;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = static_cast<float>((first + i) % 100) / 128.0f;  // exact in every type
        out.push_back({gen, seg, first + i, v, -v});
    }
    return out;
}

// Joins runs of slots, so one ring can mix generations and segments.
std::vector<Slot> operator+(std::vector<Slot> a, const std::vector<Slot>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The frames a row expects to hear: each slot's pair times the gain, so a gain of 0 describes a
// muted buffer that still consumed its slots.
std::vector<std::optional<StereoFrame>> heard_of(const std::vector<Slot>& s, float gain = 1.0f) {
    std::vector<std::optional<StereoFrame>> out;
    for (const Slot& x : s) out.push_back(StereoFrame{x.left * gain, x.right * gain});
    return out;
}

// n frames expected at equilibrium on every channel.
std::vector<std::optional<StereoFrame>> silent(std::size_t n) { return std::vector<std::optional<StereoFrame>>(n); }

std::vector<std::optional<StereoFrame>> operator+(std::vector<std::optional<StereoFrame>> a,
                                                  const std::vector<std::optional<StereoFrame>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Published before each callback; a row that expects no cursor must still read this back, proving
// the callback published nothing.
const PlayCursor kUntouched{77, 77, 77};

std::vector<CallbackCase> callback_cases() {
    std::vector<CallbackCase> c;
    // Paused: all 16 frames are the U8 equilibrium, none of the 10 slots is popped, and a pause is
    // not an underrun.
    c.push_back({.name = "paused_u8_is_equilibrium_and_consumes_nothing", .format = OutputFormat::U8,
                 .frames = 16, .paused = true, .ring = slots(0, 1, 1, 10), .heard = silent(16),
                 .underruns = 0, .cursor = std::nullopt, .left_in_ring = 10});
    // Muted still pops and reports: the cursor reaches frame 10 while every sample is silence,
    // whatever the gain.
    c.push_back({.name = "muted_u8_consumes_and_advances_cursor", .format = OutputFormat::U8,
                 .frames = 10, .muted = true, .gain = 0.8f, .ring = slots(0, 1, 1, 10),
                 .heard = heard_of(slots(0, 1, 1, 10), 0.0f), .cursor = PlayCursor{0, 1, 10}});
    c.push_back({.name = "gain_half_i16", .format = OutputFormat::I16, .frames = 8, .gain = 0.5f,
                 .ring = slots(0, 3, 1, 8), .heard = heard_of(slots(0, 3, 1, 8), 0.5f),
                 .cursor = PlayCursor{0, 3, 8}});
    // Five stale slots (generations 0 and 1) are dropped within the same call, and the six slots
    // of generation 2 still fill all six frames.
    c.push_back({.name = "stale_generations_skipped_in_same_buffer", .frames = 6, .generation = 2,
                 .ring = slots(0, 1, 1, 3) + slots(1, 1, 4, 2) + slots(2, 2, 1, 6),
                 .heard = heard_of(slots(2, 2, 1, 6)), .cursor = PlayCursor{2, 2, 6}});
    // Running dry after 100 of 480 frames counts one underrun for the buffer, not one per silent
    // frame, and the cursor stops at the last frame played.
    c.push_back({.name = "dry_after_100_of_480", .frames = 480, .ring = slots(0, 1, 1, 100),
                 .heard = heard_of(slots(0, 1, 1, 100)) + silent(380), .underruns = 1,
                 .cursor = PlayCursor{0, 1, 100}});
    // With one channel only each slot's left sample reaches the device.
    c.push_back({.name = "mono_device_plays_first_sample", .channels = 1, .frames = 5,
                 .ring = slots(0, 1, 1, 5), .heard = heard_of(slots(0, 1, 1, 5)),
                 .cursor = PlayCursor{0, 1, 5}});
    // Channels beyond the second get the U16 equilibrium, not a copy of left or right.
    c.push_back({.name = "six_channels_u16_rest_at_equilibrium", .format = OutputFormat::U16,
                 .channels = 6, .frames = 4, .ring = slots(0, 1, 1, 4),
                 .heard = heard_of(slots(0, 1, 1, 4)), .cursor = PlayCursor{0, 1, 4}});
    // Three whole frames plus one lone sample: only three slots go, two stay, and the lone sample
    // is left at equilibrium.
    c.push_back({.name = "partial_trailing_frame_stays_silent", .frames = 3, .extra_samples = 1,
                 .ring = slots(0, 1, 1, 5), .heard = heard_of(slots(0, 1, 1, 3)),
                 .cursor = PlayCursor{0, 1, 3}, .left_in_ring = 2});
    // Frame 2 is popped, then the engine flushes: it is silenced and not reported; frames 3
    // and 4 are stale by then and the ring runs dry.
    c.push_back({.name = "flush_between_pop_and_frame_end", .frames = 4, .ring = slots(0, 1, 1, 4),
                 .flush_after_pop = 2, .flush_to = 1,
                 .heard = heard_of(slots(0, 1, 1, 1)) + silent(3), .underruns = 1,
                 .cursor = PlayCursor{0, 1, 1}});
    // A flush lands while stale slots are being skipped: the first slot of the newer
    // generation is current, not stale.
    c.push_back({.name = "newer_generation_met_during_pops_plays", .frames = 3, .generation = 1,
                 .ring = slots(0, 1, 1, 2) + slots(2, 5, 1, 3), .flush_after_pop = 1, .flush_to = 2,
                 .heard = heard_of(slots(2, 5, 1, 3)), .cursor = PlayCursor{2, 5, 3}});
    // Every slot is stale: all six are dropped, the buffer is silent, it counts as an underrun,
    // and no cursor is published.
    c.push_back({.name = "all_stale_publishes_nothing", .frames = 4, .generation = 1,
                 .ring = slots(0, 1, 1, 6), .heard = silent(4), .underruns = 1});
    c.push_back({.name = "empty_ring_publishes_nothing", .format = OutputFormat::I32, .frames = 4,
                 .heard = silent(4), .underruns = 1});
    return c;
}

class CallbackTable : public ::testing::TestWithParam<CallbackCase> {};

// Runs one row for the sample type its format names; the same checks hold for every type.
TEST_P(CallbackTable, DeviceBufferCursorAndUnderruns) {
    const CallbackCase& k = GetParam();
    visit_format(k.format, [&]<class T>(std::type_identity<T>) {
        auto shared = std::make_shared<SharedOutputState>();
        shared->paused = k.paused;
        shared->muted = k.muted;
        shared->set_gain(k.gain);
        shared->generation = k.generation;
        // A nonzero start shows the callback adds to the count rather than setting it.
        shared->underruns = 5;
        // One publish before the call; the seq check below expects 2 after it and 4 after one
        // more, so a callback publishes at most once per buffer.
        shared->publish_cursor(kUntouched.generation, kUntouched.segment, kUntouched.frame);

        // 4096 slots, so the row's ring always fits and the free-slot check below is 4096 minus
        // what was left.
        auto [producer, consumer] = new_sample_ring<T>(4096);
        for (const Slot& s : k.ring) {
            producer.push({s.generation, s.segment, s.frame,
                           {push_sample<T>(s.left), push_sample<T>(s.right)}});
        }
        // The callback reads through FlushingConsumer so that a row can land a flush between two
        // of its pops.
        DataCallbackState<T, FlushingConsumer<T>> state{
            {std::move(consumer), shared.get(), k.flush_after_pop, k.flush_to}, shared, k.channels};

        const std::size_t samples = k.frames * k.channels + k.extra_samples;
        // Filled with 42 so that a sample the callback never writes shows up as a mismatch instead
        // of passing as zero.
        std::vector<T> buffer(samples, T{42});
        output_data_callback(state, buffer.data(), samples);

        ASSERT_EQ(k.heard.size(), k.frames);
        for (std::size_t f = 0; f < k.frames; ++f) {
            for (std::size_t ch = 0; ch < k.channels; ++ch) {
                const T got = buffer[f * k.channels + ch];
                // A silent frame, or a channel past the second, must read back as the type's
                // equilibrium.
                if (!k.heard[f] || ch >= 2) {
                    EXPECT_EQ(got, equilibrium<T>()) << "frame " << f << " channel " << ch;
                } else {
                    const float want = ch == 0 ? k.heard[f]->left : k.heard[f]->right;
                    // The expectation is converted with the same sample_from_float the device path
                    // uses, so rows state their values in float for every type.
                    EXPECT_EQ(got, sample_from_float<T>(want)) << "frame " << f << " channel " << ch;
                }
            }
        }
        // The samples of a trailing partial frame must be written as equilibrium too.
        for (std::size_t i = k.frames * k.channels; i < samples; ++i) EXPECT_EQ(buffer[i], equilibrium<T>());

        EXPECT_EQ(shared->underruns.load(), 5 + k.underruns);
        EXPECT_EQ(shared->read_cursor(), k.cursor.value_or(kUntouched));
        EXPECT_EQ(shared->seq.load(), k.cursor ? 4u : 2u) << "published more than once";
        EXPECT_EQ(producer.free_slots(), 4096 - k.left_in_ring);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, CallbackTable, ::testing::ValuesIn(callback_cases()),
                         [](const ::testing::TestParamInfo<CallbackCase>& param) { return param.param.name; });

// A fresh SharedOutputState starts paused: the first call gives silence and keeps the three frames
// for the call after the pause ends, without counting an underrun.
TEST(OutputCallbacks, PausedRingKeepsFramesForAfterThePause) {
    auto shared = std::make_shared<SharedOutputState>();
    shared->set_gain(1.0f);
    OutputPipe pipe = make_output_pipe(OutputFormat::F32, 2, 48000, shared);
    OutputHandle h;
    h.producer = std::move(pipe.producer);
    const StereoFrame frames[3] = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}};
    push_frames(h, 0, 1, 1, frames, 3);

    float buf[6];
    // The count is in samples: 6 is three stereo frames.
    pipe.callbacks->data(buf, 6);
    EXPECT_EQ(buf[0], 0.0f);
    shared->paused = false;
    pipe.callbacks->data(buf, 6);
    EXPECT_EQ(std::vector<float>(buf, buf + 6), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));
    // The cursor names the last frame played, here frame 3 of segment 1.
    EXPECT_EQ(shared->read_cursor(), (PlayCursor{0, 1, 3}));
    EXPECT_EQ(shared->underruns.load(), 0u);
}

// ---- a stream with a buffer of its own: take, reapply ----

// The engine's half of a pipe, to push into.
OutputHandle producer_of(OutputPipe& pipe, OutputFormat format, std::size_t channels) {
    // channels and format must match the pipe's, since push_frames converts by the format and
    // mixes to mono by the channel count.
    OutputHandle h;
    h.producer = std::move(pipe.producer);
    h.channels = channels;
    h.format = format;
    return h;
}

// What a stream with a long buffer of its own gets: only what the ring holds, each frame noted
// by device frame, nothing consumed while paused, no underrun and no cursor (it publishes what
// it hears itself); and, later, the same frames again at another gain.
TEST(OutputCallbacks, TakeWritesWhatTheRingHoldsAndReapplyRewritesItAtTheNewGain) {
    auto shared = std::make_shared<SharedOutputState>();
    shared->set_gain(0.5f);
    OutputPipe pipe = make_output_pipe(OutputFormat::I16, 2, 48000, shared, 16);
    OutputHandle h = producer_of(pipe, OutputFormat::I16, 2);
    const StereoFrame frames[5] = {{0.1f, -0.1f}, {0.2f, -0.2f}, {0.3f, -0.3f}, {0.4f, -0.4f}, {0.5f, -0.5f}};
    push_frames(h, 0, 1, 1, frames, 5);
    PlayedRuns runs;
    std::int16_t buf[16];

    // Asks for 8 frames noted from device frame 100; while paused nothing is taken and no run is
    // recorded.
    EXPECT_EQ(pipe.callbacks->take(buf, 8, 100, runs), 0u) << "paused";
    EXPECT_EQ(runs.size(), 0u);

    shared->paused = false;
    std::fill(std::begin(buf), std::end(buf), std::int16_t{99});
    // Only the five frames in the ring are taken, fewer than asked for.
    ASSERT_EQ(pipe.callbacks->take(buf, 8, 100, runs), 5u);
    for (int i = 0; i < 5; ++i) {
        const float pushed = sample_to_float(push_sample<std::int16_t>(frames[i].left));
        // The gain is applied to the pushed sample read back as float, then converted again: the
        // expected value repeats that path.
        const std::int16_t at_half = sample_from_float<std::int16_t>(pushed * 0.5f);
        EXPECT_EQ(buf[2 * i], at_half) << i;
    }
    // buf[10] is frame 5's left sample, past what the ring held.
    EXPECT_EQ(buf[10], 0) << "beyond what the ring held: equilibrium";
    // The run at device frame 100 starts at frame 1 of segment 1, with 4 more frames after it for
    // the five taken.
    EXPECT_EQ(runs.at(100)->cursor, (PlayCursor{0, 1, 1}));
    EXPECT_EQ(runs.at(100)->ahead, 4u);
    EXPECT_EQ(shared->underruns.load(), 0u);
    // take publishes no cursor: it stays at the fresh state's value.
    EXPECT_EQ(shared->read_cursor(), (PlayCursor{0, 0, 0}));

    shared->set_gain(1.0f);
    std::int16_t again[10];
    // Rewrites three frames from device frame 101, which are pushed frames 1 to 3; at gain 1 they
    // match the pushed samples exactly.
    pipe.callbacks->reapply(again, 101, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(again[2 * i], push_sample<std::int16_t>(frames[i + 1].left)) << i;
        EXPECT_EQ(again[2 * i + 1], push_sample<std::int16_t>(frames[i + 1].right)) << i;
    }
    shared->muted = true;
    // Muted, all five frames come back as zero, the I16 equilibrium.
    pipe.callbacks->reapply(again, 100, 5);
    EXPECT_TRUE(std::all_of(std::begin(again), std::end(again), [](std::int16_t v) { return v == 0; }));
}

// U8 mono: a muted reapply must write 0x80, the unsigned midpoint, not zero, and an unmuted one at
// gain 1 must reproduce take's output byte for byte.
TEST(OutputCallbacks, ReapplyKeepsEquilibriumOfUnsignedAndMonoDevices) {
    auto shared = std::make_shared<SharedOutputState>();
    shared->paused = false;
    shared->set_gain(1.0f);
    OutputPipe pipe = make_output_pipe(OutputFormat::U8, 1, 48000, shared, 4);
    OutputHandle h = producer_of(pipe, OutputFormat::U8, 1);
    const StereoFrame frames[2] = {{0.5f, 0.5f}, {-0.5f, -0.5f}};
    push_frames(h, 0, 1, 1, frames, 2);
    PlayedRuns runs;
    std::uint8_t buf[2];
    ASSERT_EQ(pipe.callbacks->take(buf, 2, 6, runs), 2u);
    shared->muted = true;
    std::uint8_t again[2];
    pipe.callbacks->reapply(again, 6, 2);
    EXPECT_EQ(again[0], 0x80);
    EXPECT_EQ(again[1], 0x80);
    shared->muted = false;
    pipe.callbacks->reapply(again, 6, 2);
    EXPECT_EQ(again[0], buf[0]);
    EXPECT_EQ(again[1], buf[1]);
}

// After a flush the stale slots go at once, so that the engine can push the new track, while
// slots of the current generation stay for the next take.
TEST(OutputCallbacks, HasCurrentFramesDropsOnlyStaleSlots) {
    auto shared = std::make_shared<SharedOutputState>();
    OutputPipe pipe = make_output_pipe(OutputFormat::F32, 2, 8000, shared);
    OutputHandle h = producer_of(pipe, OutputFormat::F32, 2);
    const std::vector<StereoFrame> old(4000, StereoFrame{0.1f, 0.1f});
    push_frames(h, 0, 1, 1, old.data(), old.size());
    EXPECT_TRUE(pipe.callbacks->has_current_frames());
    EXPECT_EQ(free_slots(h), 96u);

    // A flush: checking for current frames now empties all 4000 stale slots at once, making room
    // for the new track.
    shared->generation = 1;
    EXPECT_FALSE(pipe.callbacks->has_current_frames());
    EXPECT_EQ(free_slots(h), 4096u);
    const StereoFrame fresh[2] = {{0.7f, 0.7f}, {0.8f, 0.8f}};
    push_frames(h, 1, 2, 1, fresh, 2);
    EXPECT_TRUE(pipe.callbacks->has_current_frames());
    EXPECT_EQ(free_slots(h), 4094u);
}

TEST(OutputCallbacks, ErrorCallbackRaisesDeviceChanged) {
    auto shared = std::make_shared<SharedOutputState>();
    OutputPipe pipe = make_output_pipe(OutputFormat::I16, 2, 44100, shared);
    // The test's own reference plus one for each of the two callbacks.
    EXPECT_EQ(shared.use_count(), 3) << "each callback holds its own reference";
    pipe.callbacks->error();
    pipe.callbacks->error();
    // Two errors raise one flag; exchange reads it and clears it in the same step.
    EXPECT_TRUE(shared->device_changed.exchange(false));
    EXPECT_FALSE(shared->device_changed.load());
    pipe.callbacks.reset();
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(OutputCallbacks, PipeMatchesFormatChannelsAndRingSize) {
    auto shared = std::make_shared<SharedOutputState>();
    shared->paused.store(false);
    shared->set_gain(1.0f);
    // Covers all ten formats; the producer variant's index follows the format's value.
    for (int f = 0; f < 10; ++f) {
        const auto format = static_cast<OutputFormat>(f);
        OutputPipe pipe = make_output_pipe(format, 6, 44100, shared);
        EXPECT_EQ(pipe.producer.index(), static_cast<std::size_t>(f));
        const std::size_t bytes = visit_format(format, []<class T>(std::type_identity<T>) { return sizeof(T); });
        EXPECT_EQ(pipe.callbacks->sample_bytes(), bytes);
        OutputHandle h;
        h.producer = std::move(pipe.producer);
        EXPECT_EQ(free_slots(h), 22050u);
        // A buffer of 12 samples is two frames of six channels: two of the three frames go.
        const StereoFrame frames[3] = {{0.5f, -0.5f}, {0.25f, -0.25f}, {0.125f, -0.125f}};
        push_frames(h, 0, 1, 1, frames, 3);
        // Room for 12 samples of the widest, 8-byte type, aligned for it.
        alignas(8) unsigned char buffer[12 * 8];
        pipe.callbacks->data(buffer, 12);
        EXPECT_EQ(free_slots(h), 22050u - 1);
    }
    // The rows pin half the rate with a floor of 4096: 8000 gives 4096, 8194 gives 4097, 48000
    // gives 24000.
    for (auto [rate, slots] : {std::pair{8000u, 4096u}, {8192u, 4096u}, {8194u, 4097u}, {48000u, 24000u}}) {
        EXPECT_EQ(ring_capacity_for_rate(rate), slots) << rate;
    }
}

// ---- conversions ----

struct ConvertCase {
    OutputFormat format;
    float in;
    std::uint64_t raw;  // the device sample's bits, zero-extended
};

// Copies the sample's bytes into a zeroed 64-bit value, so floats are compared bit for bit and a
// row can name the expected device bits directly.
template <class T>
std::uint64_t bits_of(T v) {
    std::uint64_t out = 0;
    std::memcpy(&out, &v, sizeof(T));
    return out;
}

TEST(SampleConvert, PushTableForAllTenTypes) {
    using F = OutputFormat;
    // Signed types scale by the type's range and truncate toward zero: for I8, 0.5 gives 64 and
    // -0.01 gives -1 (0xff) while -0.005 gives 0. Out-of-range input clamps, and NaN or infinity
    // becomes equilibrium, so F32 -inf gives 0.0, not -1.0.
    const ConvertCase cases[] = {
        {F::I8, 1.0f, 0x7f}, {F::I8, -1.0f, 0x80}, {F::I8, 0.5f, 0x40}, {F::I8, -0.01f, 0xff}, {F::I8, -0.005f, 0x00},
        {F::I16, 1.0f, 0x7fff}, {F::I16, -1.0f, 0x8000}, {F::I16, 0.5f, 0x4000},
        {F::I16, -1.5f / 32768.0f, 0xffff},  // truncated toward zero: -1, not -2
        {F::I16, 1.5f, 0x7fff}, {F::I16, kNaN, 0}, {F::I16, kInf, 0}, {F::I16, -kInf, 0},
        {F::I32, 1.0f, 0x7fffffff}, {F::I32, -1.0f, 0x80000000}, {F::I32, 0.5f, 0x40000000},
        {F::I64, 1.0f, 0x7fffffffffffffff}, {F::I64, -1.0f, 0x8000000000000000},
        {F::I64, 0.25f, 0x2000000000000000},
        {F::U8, 0.0f, 0x80}, {F::U8, 1.0f, 0xff}, {F::U8, -1.0f, 0x00}, {F::U8, kNaN, 0x80},
        {F::U16, 0.0f, 0x8000}, {F::U16, 1.0f, 0xffff}, {F::U16, -1.0f, 0},
        {F::U32, 0.0f, 0x80000000}, {F::U32, 1.0f, 0xffffffff}, {F::U32, -0.5f, 0x40000000},
        {F::U64, 0.0f, 0x8000000000000000}, {F::U64, 1.0f, 0xffffffffffffffff},
        {F::F32, 0.3f, bits_of(0.3f)}, {F::F32, 2.0f, bits_of(1.0f)}, {F::F32, -kInf, bits_of(0.0f)},
        {F::F64, 0.1f, bits_of(static_cast<double>(0.1f))}, {F::F64, kNaN, bits_of(0.0)},
    };
    for (const ConvertCase& k : cases) {
        visit_format(k.format, [&]<class T>(std::type_identity<T>) {
            EXPECT_EQ(bits_of(push_sample<T>(k.in)), k.raw)
                << "format " << static_cast<int>(k.format) << " in " << k.in;
        });
    }
}

TEST(SampleConvert, EquilibriumAndToFloat) {
    // Unsigned types rest at their midpoint, signed and float ones at zero.
    EXPECT_EQ(equilibrium<std::uint8_t>(), 0x80);
    EXPECT_EQ(equilibrium<std::uint16_t>(), 0x8000);
    EXPECT_EQ(equilibrium<std::uint32_t>(), 0x80000000u);
    EXPECT_EQ(equilibrium<std::uint64_t>(), 0x8000000000000000u);
    EXPECT_EQ(equilibrium<std::int16_t>(), 0);
    EXPECT_EQ(equilibrium<double>(), 0.0);
    EXPECT_EQ(sample_to_float<std::uint8_t>(0x80), 0.0f);
    EXPECT_EQ(sample_to_float<std::uint8_t>(0x00), -1.0f);
    EXPECT_EQ(sample_to_float<std::int16_t>(-32768), -1.0f);
    EXPECT_EQ(sample_to_float<std::int32_t>(std::numeric_limits<std::int32_t>::min()), -1.0f);
    EXPECT_EQ(sample_to_float<std::uint64_t>(0xc000000000000000u), 0.5f);
    EXPECT_EQ(sample_to_float<double>(0.1), 0.1f);
    // Wider integers pass through a 32-bit float and keep its 24 significant bits.
    EXPECT_EQ(sample_from_float<std::int32_t>(sample_to_float<std::int32_t>(0x12345678)), 0x12345680);
}

template <class T>
void expect_round_trip() {
    // Walks every value of T through a long, so the loop can reach T's maximum without wrapping.
    for (long v = std::numeric_limits<T>::min(); v <= std::numeric_limits<T>::max(); ++v) {
        const T s = static_cast<T>(v);
        // The multiplication by 1.0f follows the path a sample takes through the gain.
        ASSERT_EQ(sample_from_float<T>(sample_to_float(s) * 1.0f), s) << v;
    }
}

// Only 8- and 16-bit types: wider ones lose bits in the 32-bit float, as the 0x12345678 case
// shows.
TEST(SampleConvert, EightAndSixteenBitRoundTripAtGainOne) {
    expect_round_trip<std::int8_t>();
    expect_round_trip<std::uint8_t>();
    expect_round_trip<std::int16_t>();
    expect_round_trip<std::uint16_t>();
}

// ---- push_frames ----

TEST(PushFrames, TagsSanitisesAndMixesMono) {
    struct Case {
        std::size_t channels;
        StereoFrame in;
        float want_left, want_right;
    };
    // Stereo clamps to ±1 and silences non-finite values; mono gives both channels the average,
    // (0.8 - 0.2) / 2 = 0.3, and two full-scale samples stay at 1.0 rather than exceeding it.
    const Case cases[] = {
        {2, {0.25f, -0.75f}, 0.25f, -0.75f}, {2, {kNaN, kInf}, 0.0f, 0.0f},
        {2, {1.5f, -3.0f}, 1.0f, -1.0f},     {1, {0.8f, -0.2f}, 0.3f, 0.3f},
        {1, {kInf, -kInf}, 0.0f, 0.0f},      {1, {1.0f, 1.0f}, 1.0f, 1.0f},
    };
    for (const Case& k : cases) {
        auto [producer, consumer] = new_sample_ring<float>(4096);
        OutputHandle h;
        h.channels = k.channels;
        h.producer = std::move(producer);
        const StereoFrame frames[2] = {k.in, k.in};
        // Generation 9, segment 4, and frames numbered from 100, so the two slots carry frames 100
        // and 101.
        push_frames(h, 9, 4, 100, frames, 2);
        EXPECT_EQ(free_slots(h), 4094u);
        for (std::uint64_t n : {100u, 101u}) {
            RingSlot<float> s;
            ASSERT_TRUE(consumer.pop(s));
            EXPECT_EQ(s.generation, 9u);
            EXPECT_EQ(s.segment, 4u);
            EXPECT_EQ(s.frame, n);
            // A float tolerance, since the mono average need not be exact.
            EXPECT_FLOAT_EQ(s.samples[0], k.want_left) << k.channels << "ch " << k.in.left;
            EXPECT_FLOAT_EQ(s.samples[1], k.want_right) << k.channels << "ch " << k.in.right;
        }
    }
}

TEST(PushFrames, DeviceTypeIsTheHandlesFormat) {
    auto [producer, consumer] = new_sample_ring<std::int16_t>(4096);
    OutputHandle h;
    h.format = OutputFormat::I16;
    h.producer = std::move(producer);
    const StereoFrame frames[1] = {{1.0f, -1.0f}};
    push_frames(h, 0, 1, 1, frames, 1);
    RingSlot<std::int16_t> s;
    ASSERT_TRUE(consumer.pop(s));
    // I16 is asymmetric: 1.0 gives 32767 while -1.0 reaches -32768.
    EXPECT_EQ(s.samples[0], 32767);
    EXPECT_EQ(s.samples[1], -32768);
}

}  // namespace
}  // namespace vesnel::audio
