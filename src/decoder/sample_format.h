#pragma once
// Decoded buffers of any FFmpeg sample format, packed or planar, as interleaved 32-bit floats.

#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "common/result.h"

namespace vesnel::decoder {

// Appends the frame's samples to `out`, interleaved, nominally -1 to 1 (u8 (v - 128) / 128,
// s16 / 2^15, s32 / 2^31, s64 / 2^63, floats as they are). Fails on a format without a
// conversion.
Result<void> append_interleaved_f32(const AVFrame& frame, std::vector<float>& out);

}  // namespace vesnel::decoder
