/*
 * Converts the samples of one decoded AVFrame to interleaved 32-bit floats appended to a vector.
 * It handles the twelve packed and planar formats with unsigned 8-bit, signed 16/32/64-bit, float
 * and double samples. append_interleaved_f32 grows the vector and picks the copy by the frame's
 * format, and copy_packed or copy_planar convert each sample with the to_float overload for its
 * type.
 */
#include "decoder/sample_format.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace vesnel::decoder {
namespace {

// Unsigned 8-bit is centred on 128: 0 gives -1, 128 gives 0 and 255 gives about 0.992. Signed
// types are divided by 2^(bits-1), so -32768 gives -1 and 32767 gives about 0.99997. The 32- and
// 64-bit integers are scaled in double before the final rounding to float.
inline float to_float(std::uint8_t v) { return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f); }
inline float to_float(std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }
inline float to_float(std::int32_t v) { return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0)); }
inline float to_float(std::int64_t v) { return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0)); }
inline float to_float(float v) { return v; }
inline float to_float(double v) { return static_cast<float>(v); }

template <class T>
void copy_packed(const std::uint8_t* data, std::size_t samples, float* dst) {
    const T* src = reinterpret_cast<const T*>(data);
    for (std::size_t i = 0; i < samples; ++i) dst[i] = to_float(src[i]);
}

template <class T>
void copy_planar(const AVFrame& frame, std::size_t channels, std::size_t frames, float* dst) {
    for (std::size_t c = 0; c < channels; ++c) {
        const T* src = reinterpret_cast<const T*>(frame.extended_data[c]);
        for (std::size_t i = 0; i < frames; ++i) dst[i * channels + c] = to_float(src[i]);
    }
}

}  // namespace

Result<void> append_interleaved_f32(const AVFrame& frame, std::vector<float>& out) {
    const std::size_t channels = static_cast<std::size_t>(frame.ch_layout.nb_channels);
    const std::size_t frames = static_cast<std::size_t>(frame.nb_samples);
    const std::size_t base = out.size();
    // The vector is grown before the format is known. The unsupported-format branch shrinks it
    // back to base, so a failure leaves the caller's samples as they were.
    out.resize(base + channels * frames);
    float* dst = out.data() + base;
    // Packed formats keep all channels interleaved in plane 0, so they are copied as channels ×
    // frames consecutive samples.
    const std::uint8_t* d = frame.extended_data[0];
    const std::size_t n = channels * frames;
    switch (static_cast<AVSampleFormat>(frame.format)) {
    case AV_SAMPLE_FMT_U8: copy_packed<std::uint8_t>(d, n, dst); break;
    case AV_SAMPLE_FMT_S16: copy_packed<std::int16_t>(d, n, dst); break;
    case AV_SAMPLE_FMT_S32: copy_packed<std::int32_t>(d, n, dst); break;
    case AV_SAMPLE_FMT_S64: copy_packed<std::int64_t>(d, n, dst); break;
    case AV_SAMPLE_FMT_FLT: copy_packed<float>(d, n, dst); break;
    case AV_SAMPLE_FMT_DBL: copy_packed<double>(d, n, dst); break;
    case AV_SAMPLE_FMT_U8P: copy_planar<std::uint8_t>(frame, channels, frames, dst); break;
    case AV_SAMPLE_FMT_S16P: copy_planar<std::int16_t>(frame, channels, frames, dst); break;
    case AV_SAMPLE_FMT_S32P: copy_planar<std::int32_t>(frame, channels, frames, dst); break;
    case AV_SAMPLE_FMT_S64P: copy_planar<std::int64_t>(frame, channels, frames, dst); break;
    case AV_SAMPLE_FMT_FLTP: copy_planar<float>(frame, channels, frames, dst); break;
    case AV_SAMPLE_FMT_DBLP: copy_planar<double>(frame, channels, frames, dst); break;
    default: {
        out.resize(base);
        const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame.format));
        // av_get_sample_fmt_name can return null for a format it does not know, hence the fallback
        // text.
        return fail(std::string("Unsupported sample format ") + (name ? name : "unknown"));
    }
    }
    return {};
}

}  // namespace vesnel::decoder
