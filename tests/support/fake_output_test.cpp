/*
 * Tests the fake output through the real output pipe. The tests open a chosen device, pull samples
 * while paused and while playing, fire the error callback and drop the handle. They also cover
 * failed opens and name lookups, checking what the control reports at each step.
 */
#include "support/fake_output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vesnel::testing {
namespace {

using audio::OutputFormat;

struct Fixture {
    // The test and the backend share this control; it is declared first so the backend can be
    // built from it.
    std::shared_ptr<FakeOutputControl> control = std::make_shared<FakeOutputControl>();
    FakeOutputBackend backend{control};
    std::shared_ptr<audio::SharedOutputState> shared = std::make_shared<audio::SharedOutputState>();
};

TEST(FakeOutput, OpenPullAndDropThroughTheRealCallback) {
    Fixture f;
    f.control->set_default(FakeDevice{"speakers", OutputFormat::U8, 1, 44100});
    auto opened = f.backend.open_default_output(f.shared);
    ASSERT_TRUE(opened.ok()) << opened.error();
    audio::OutputHandle h = std::move(opened.value());
    EXPECT_EQ(h.format, OutputFormat::U8);
    EXPECT_EQ(h.device_name, "speakers");
    EXPECT_EQ(h.channels, 1u);
    EXPECT_EQ(h.sample_rate, 44100u);
    // 22050 is half of 44100, half a second of frames at this rate.
    EXPECT_EQ(audio::free_slots(h), 22050u);
    EXPECT_TRUE(f.control->stream_open());
    EXPECT_EQ(f.control->open_count(), 1u);

    const StereoFrame frames[2] = {{0.5f, 0.0f}, {-1.0f, -1.0f}};
    audio::push_frames(h, 0, 1, 1, frames, 2);
    // Paused at first: silence, nothing consumed.
    EXPECT_EQ(f.control->pull_raw(3), (std::vector<std::uint8_t>{0x80, 0x80, 0x80}));
    f.shared->set_gain(1.0f);
    f.shared->paused = false;
    // 0xa0 lies 32 above the 0x80 midpoint, a quarter of full scale, matching the mean of 0.5 and
    // 0.0. The mean of -1 and -1 gives 0x00. The third frame has nothing pushed, so it is silence.
    EXPECT_EQ(f.control->pull_raw(3), (std::vector<std::uint8_t>{0xa0, 0x00, 0x80}));
    // The missing third frame counts as the one underrun.
    EXPECT_EQ(f.shared->underruns.load(), 1u);
    EXPECT_EQ(f.shared->read_cursor(), (audio::PlayCursor{0, 1, 2}));

    f.control->fire_error();
    EXPECT_TRUE(f.shared->device_changed.load());

    // Assigning an empty handle destroys the FakeStream, whose drop action clears the control's
    // stream.
    h = audio::OutputHandle{};
    EXPECT_FALSE(f.control->stream_open());
    EXPECT_TRUE(f.control->pull(4).empty());
    // The fixture's pointer is left as the only owner once the Stream and its callbacks are gone.
    EXPECT_EQ(f.shared.use_count(), 1) << "callbacks released their references";
}

TEST(FakeOutput, PullConvertsToFloatForWideDevices) {
    Fixture f;
    f.control->set_default(FakeDevice{"six", OutputFormat::I32, 6, 48000});
    auto h = f.backend.open_default_output(f.shared);
    ASSERT_TRUE(h.ok());
    f.shared->set_gain(0.5f);
    f.shared->paused = false;
    const StereoFrame frames[1] = {{0.5f, -1.0f}};
    audio::push_frames(*h, 0, 1, 1, frames, 1);
    // With gain 0.5, the frame's 0.5 and -1.0 become 0.25 and -0.5; the other four channels stay
    // silent.
    EXPECT_EQ(f.control->pull(1), (std::vector<float>{0.25f, -0.5f, 0, 0, 0, 0}));
    EXPECT_EQ(f.control->open_device()->name, "six");
}

TEST(FakeOutput, FailuresAndNames) {
    Fixture f;
    EXPECT_EQ(f.backend.default_output_name(), "fake");

    f.control->set_name_unreadable(true);
    EXPECT_EQ(f.backend.default_output_name(), std::nullopt);
    // An unreadable name does not block the open; the handle just gets an empty name.
    auto unnamed = f.backend.open_default_output(f.shared);
    ASSERT_TRUE(unnamed.ok());
    EXPECT_EQ(unnamed->device_name, "");
    f.control->set_name_unreadable(false);

    f.control->set_open_error("The requested device is no longer available. For example, it has been unplugged.");
    auto refused = f.backend.open_default_output(f.shared);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "The requested device is no longer available. For example, it has been unplugged.");
    f.control->set_open_error(std::nullopt);

    f.control->set_default(FakeDevice{"mute", OutputFormat::F32, 0, 48000});
    auto none = f.backend.open_default_output(f.shared);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Output device reports no channels");

    f.control->set_default(std::nullopt);
    EXPECT_EQ(f.backend.default_output_name(), std::nullopt);
    auto absent = f.backend.open_default_output(f.shared);
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error(), "No audio output device. Connect speakers or headphones.");
    // Only the unnamed open counts; the three refused opens return before the counter is raised.
    EXPECT_EQ(f.control->open_count(), 1u);
}

}  // namespace
}  // namespace vesnel::testing
