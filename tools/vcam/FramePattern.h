// The deterministic test pattern the camera sends: frame N's bytes depend only on the image
// format and N, so a test can compute what the camera sent and compare it with what arrived.
// A diagonal gradient that moves by one step per frame, laid out in each supported pixel
// format (little-endian samples, as GigE Vision sends them by default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vcam {

struct FRAME_FORMAT {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offsetX = 0;  // the pattern is fixed to the sensor: offsets move the window
    uint32_t offsetY = 0;
    uint32_t pixelFormat = 0;
};

// Bytes of one frame: bits per pixel times pixels, divided by 8 (0 for an unsupported format).
size_t FrameBytes(const FRAME_FORMAT& format);

// Writes frame frameIndex into out (FrameBytes long; anything shorter writes nothing and
// returns false).
bool FillFrame(const FRAME_FORMAT& format, uint64_t frameIndex, uint8_t* out, size_t size);
std::vector<uint8_t> GenerateFrame(const FRAME_FORMAT& format, uint64_t frameIndex);

// The frame index a block carries: block ids count frames from 1 and skip 0 at the wrap.
constexpr uint16_t BlockIdForFrame(uint64_t frameIndex) {
    return static_cast<uint16_t>(frameIndex % 65535 + 1);
}

// Pixel format names of the command line and the description file ("Mono8", "RGB8Packed"...).
bool PixelFormatFromName(std::string_view name, uint32_t& pixelFormat);
const char* PixelFormatName(uint32_t pixelFormat);

}  // namespace vcam
