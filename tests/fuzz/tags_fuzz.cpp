// libFuzzer target: arbitrary bytes as an audio file of each supported type, and as an
// embedded picture, through read_track_info and load_cover. Neither may crash, hang or throw.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/cover_loader.h"
#include "library/track_info.h"

namespace {

const char* const extensions[] = {"mp3", "flac", "wav", "ogg", "oga", "m4a", "mp4", "aac"};
std::vector<char> mp3_frames;  // a real mp3 to put after a fuzzed tag
std::string base;

void put32be(std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// An ID3v2.4 tag with one front-cover APIC frame holding `picture`.
std::string id3_with_picture(const std::uint8_t* picture, std::size_t size) {
    std::string frame;
    frame += '\0';                 // Latin-1
    frame += std::string("image/png") + '\0';
    frame += '\x03';               // front cover
    frame += '\0';                 // empty description
    frame.append(reinterpret_cast<const char*>(picture), size);
    auto syncsafe = [](std::string& s, std::uint32_t v) {
        for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (7 * i)) & 0x7F);
    };
    std::string tag = "ID3";
    tag += '\x04';
    tag += '\0';
    tag += '\0';
    syncsafe(tag, static_cast<std::uint32_t>(frame.size() + 10));
    tag += "APIC";
    syncsafe(tag, static_cast<std::uint32_t>(frame.size()));
    tag += '\0';
    tag += '\0';
    return tag + frame;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* fixtures = std::getenv("VESNEL_FIXTURES");
    if (fixtures != nullptr) {
        std::ifstream in(std::string(fixtures) + "/untagged.mp3", std::ios::binary);
        mp3_frames.assign(std::istreambuf_iterator<char>(in), {});
    }
    const char* dir = std::getenv("VESNEL_FUZZ_DIR");
    base = std::string(dir != nullptr ? dir : "/tmp") + "/vesnel-fuzz-" + std::to_string(getpid());
    return 0;
}

// First byte: 0..7 the extension of a file made of the rest; 8 a picture in an mp3's tag.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned mode = data[0] % 9;
    std::string bytes;
    std::string path;
    if (mode < 8) {
        bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
        path = base + "." + extensions[mode];
    } else {
        bytes = id3_with_picture(data + 1, size - 1);
        bytes.append(mp3_frames.begin(), mp3_frames.end());
        path = base + ".mp3";
    }
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    auto entry = vesnel::library::read_track_info(path);
    if (!entry.ok()) std::abort();  // the file exists: only tag-level failures can happen
    auto cover = vesnel::library::load_cover(path);
    if (cover && (cover->width == 0 || cover->width > 256 || cover->height == 0 ||
                  cover->height > 256 || (cover->width != 256 && cover->height != 256) ||
                  cover->pixels.size() != std::size_t{cover->width} * cover->height * 4)) {
        std::abort();
    }
    std::remove(path.c_str());
    return 0;
}
