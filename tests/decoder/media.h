#pragma once
// Helpers of the decoder tests: the fixtures folder, a plain WAV reader for the sources, and
// decoding a whole file through a session.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/stereo_frame.h"
#include "decoder/decoder_session.h"

namespace vesnel::decoder::testing {

// The shared fixtures.
inline std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(VESNEL_FIXTURES) / name;
}

// A WAV file's samples as floats by the same scaling the decoder uses (PCM 8/16/24/32, float).
struct Wav {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::vector<float> samples;  // interleaved
    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
    float at(std::size_t frame, std::size_t channel) const { return samples[frame * channels + channel]; }
};

inline Wav read_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
    auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | (u16(at + 2) << 16)); };
    Wav wav;
    std::uint16_t tag = 0;
    std::uint16_t bits = 0;
    for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
        const std::string id(reinterpret_cast<const char*>(&bytes[pos]), 4);
        const std::uint32_t size = u32(pos + 4);
        const std::size_t body = pos + 8;
        if (id == "fmt ") {
            tag = u16(body);
            wav.channels = u16(body + 2);
            wav.rate = u32(body + 4);
            bits = u16(body + 14);
            if (tag == 0xFFFE) tag = u16(body + 24);  // the extensible format's sub-format
        } else if (id == "data") {
            const std::size_t width = bits / 8;
            const std::size_t count = std::min<std::size_t>(size, bytes.size() - body) / width;
            for (std::size_t i = 0; i < count; ++i) {
                const unsigned char* p = &bytes[body + i * width];
                float v = 0.0f;
                if (tag == 3 && bits == 32) {
                    std::memcpy(&v, p, 4);
                } else if (bits == 8) {
                    v = (static_cast<float>(p[0]) - 128.0f) / 128.0f;
                } else if (bits == 16) {
                    v = static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) / 32768.0f;
                } else {
                    std::int32_t s = 0;
                    for (std::size_t b = 0; b < width; ++b) s |= static_cast<std::int32_t>(p[b]) << (8 * (4 - width + b));
                    v = static_cast<float>(static_cast<double>(s) / 2147483648.0);
                }
                wav.samples.push_back(v);
            }
        }
        pos = body + size + (size & 1);
    }
    return wav;
}

// The source's frames as the decoder should deliver them for a one- or two-channel WAV.
inline std::vector<StereoFrame> stereo_of(const Wav& wav) {
    std::vector<StereoFrame> out;
    for (std::size_t i = 0; i < wav.frames(); ++i) {
        out.push_back({wav.at(i, 0), wav.at(i, wav.channels > 1 ? 1 : 0)});
    }
    return out;
}

struct Decoded {
    std::string error;  // empty when the track ended without error
    std::vector<StereoFrame> frames;
    std::vector<std::size_t> chunks;  // sizes of the chunks as they came
};

inline Decoded decode_all(DecoderSession& session) {
    Decoded d;
    for (;;) {
        auto n = session.next_chunk(d.frames);
        if (!n) {
            d.error = n.error();
            return d;
        }
        if (n.value() == 0) {
            if (session.ended()) return d;
            continue;
        }
        d.chunks.push_back(n.value());
    }
}

inline Decoded decode_file(const std::filesystem::path& path, double start = 0.0,
                           std::uint32_t output_rate = 44100) {
    auto session = DecoderSession::open(path, start, output_rate);
    if (!session) return Decoded{"open: " + session.error(), {}, {}};
    return decode_all(**session);
}

}  // namespace vesnel::decoder::testing
