/*
 * Checks that append_interleaved_f32 turns two-channel FFmpeg frames of every integer and floating
 * sample format, packed and planar, into interleaved floats. make_frame fills the left channel
 * with three values and the right with the same values reversed. check passes each format of a
 * pair through the converter and compares the result with the expected interleaved order. The test
 * lists, for each format, the inputs and the floats that the scaling must produce.
 */
#include "decoder/sample_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace vesnel::decoder {
namespace {

// A stereo frame of three samples per channel: left gets `values`, right the same reversed,
// so a swapped channel or a planar/packed mix-up shows.
template <class T>
AVFrame* make_frame(AVSampleFormat format, const std::array<T, 3>& values) {
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->nb_samples = 3;
    // A default two-channel layout makes av_frame_get_buffer allocate two planes for a planar
    // format and one shared plane for a packed one.
    av_channel_layout_default(&f->ch_layout, 2);
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    const bool planar = av_sample_fmt_is_planar(format);
    for (int i = 0; i < 3; ++i) {
        const T l = values[static_cast<std::size_t>(i)];
        const T r = values[static_cast<std::size_t>(2 - i)];
        // Planar keeps each channel in its own plane at slot i. Packed alternates left and right
        // in plane 0, so for int16 and i = 1 the left sample goes to bytes 4..5 and the right to
        // bytes 6..7.
        if (planar) {
            std::memcpy(f->extended_data[0] + i * sizeof(T), &l, sizeof(T));
            std::memcpy(f->extended_data[1] + i * sizeof(T), &r, sizeof(T));
        } else {
            std::memcpy(f->extended_data[0] + (2 * i) * sizeof(T), &l, sizeof(T));
            std::memcpy(f->extended_data[0] + (2 * i + 1) * sizeof(T), &r, sizeof(T));
        }
    }
    return f;
}

template <class T>
void check(AVSampleFormat packed, AVSampleFormat planar, const std::array<T, 3>& values,
           const std::array<float, 3>& expected) {
    for (AVSampleFormat format : {packed, planar}) {
        SCOPED_TRACE(av_get_sample_fmt_name(format));
        AVFrame* f = make_frame(format, values);
        // The leading 42 proves that the converter appends to out and does not overwrite or clear
        // it.
        std::vector<float> out = {42.0f};  // appended after what is there
        ASSERT_TRUE(append_interleaved_f32(*f, out).ok());
        // Left is e0 e1 e2 and right is e2 e1 e0. Interleaving them frame by frame as L0 R0 L1 R1
        // L2 R2 gives e0 e2 e1 e1 e2 e0.
        const std::vector<float> want = {42.0f,       expected[0], expected[2], expected[1],
                                         expected[1], expected[2], expected[0]};
        EXPECT_EQ(out, want);
        av_frame_free(&f);
    }
}

TEST(SampleFormat, EveryFormatBecomesInterleavedFloatWithTheStandardScaling) {
    // U8 is centred on 128 and divided by 128, so 0 becomes -1 and 255 becomes 127/128.
    check<std::uint8_t>(AV_SAMPLE_FMT_U8, AV_SAMPLE_FMT_U8P, {0, 128, 255}, {-1.0f, 0.0f, 127.0f / 128});
    check<std::int16_t>(AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P, {-32768, 0, 16384}, {-1.0f, 0.0f, 0.5f});
    // S32 is divided by 2^31, so 1 << 8 becomes 2^8 / 2^31 = 2^-23 and 1 << 30 becomes 0.5.
    check<std::int32_t>(AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32P,
                        {std::numeric_limits<std::int32_t>::min(), 1 << 8, 1 << 30},
                        {-1.0f, 1.0f / (1 << 23), 0.5f});
    // S64 is divided by 2^63, so 2^61 becomes 0.25.
    check<std::int64_t>(AV_SAMPLE_FMT_S64, AV_SAMPLE_FMT_S64P,
                        {std::numeric_limits<std::int64_t>::min(), 0, std::int64_t{1} << 61},
                        {-1.0f, 0.0f, 0.25f});
    // Floats pass through unchanged, even 1.5 above full scale, and doubles are only narrowed to
    // float.
    check<float>(AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_FLTP, {-0.75f, 0.125f, 1.5f}, {-0.75f, 0.125f, 1.5f});
    check<double>(AV_SAMPLE_FMT_DBL, AV_SAMPLE_FMT_DBLP, {-0.75, 0.125, 1.5}, {-0.75f, 0.125f, 1.5f});
}

}  // namespace
}  // namespace vesnel::decoder
