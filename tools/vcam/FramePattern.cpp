#include "tools/vcam/FramePattern.h"

#include "gev/PixelFormats.h"

namespace vcam {

namespace {

struct FORMAT_NAME {
    uint32_t code;
    const char* name;
};

constexpr FORMAT_NAME kFormats[] = {
    {gvsp::PIX_MONO8, "Mono8"},
    {gvsp::PIX_MONO12_PACKED, "Mono12Packed"},
    {gvsp::PIX_MONO16, "Mono16"},
    {gvsp::PIX_BAYGR8, "BayerGR8"},
    {gvsp::PIX_BAYRG8, "BayerRG8"},
    {gvsp::PIX_BAYGB8, "BayerGB8"},
    {gvsp::PIX_BAYBG8, "BayerBG8"},
    {gvsp::PIX_BAYGR12, "BayerGR12"},
    {gvsp::PIX_RGB8_PACKED, "RGB8Packed"},
    {gvsp::PIX_YUV422_PACKED, "YUV422Packed"},
};

// The gradient at sensor position (x, y) of frame n, before it is cut to a sample size.
uint32_t Gradient(uint64_t x, uint64_t y, uint64_t n) {
    return static_cast<uint32_t>(x + 2 * y + 3 * n);
}

// Mosaic sites get distinct levels so colour formats are not grey.
uint32_t BayerSite(uint64_t x, uint64_t y) {
    return static_cast<uint32_t>((y & 1) * 2 + (x & 1));
}

void Store16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

size_t FrameBytes(const FRAME_FORMAT& format) {
    if (PixelFormatName(format.pixelFormat) == nullptr) {
        return 0;
    }
    return static_cast<size_t>(uint64_t{gvsp::BitsPerPixel(format.pixelFormat)} * format.width *
                               format.height / 8);
}

bool FillFrame(const FRAME_FORMAT& format, uint64_t n, uint8_t* out, size_t size) {
    const size_t bytes = FrameBytes(format);
    // The packed formats carry pixels in pairs: an odd width has no layout here.
    const bool paired = format.pixelFormat == gvsp::PIX_MONO12_PACKED ||
                        format.pixelFormat == gvsp::PIX_YUV422_PACKED;
    if (out == nullptr || bytes == 0 || size < bytes || (paired && format.width % 2 != 0)) {
        return false;
    }
    uint8_t* p = out;
    for (uint64_t row = 0; row < format.height; ++row) {
        const uint64_t y = row + format.offsetY;
        for (uint64_t column = 0; column < format.width; ++column) {
            const uint64_t x = column + format.offsetX;
            const uint32_t g = Gradient(x, y, n);
            switch (format.pixelFormat) {
                case gvsp::PIX_MONO8:
                    *p++ = static_cast<uint8_t>(g);
                    break;
                case gvsp::PIX_MONO16:
                    Store16(p, g * 37);
                    p += 2;
                    break;
                case gvsp::PIX_BAYGR8:
                case gvsp::PIX_BAYRG8:
                case gvsp::PIX_BAYGB8:
                case gvsp::PIX_BAYBG8:
                    *p++ = static_cast<uint8_t>(g + 64 * BayerSite(x, y));
                    break;
                case gvsp::PIX_BAYGR12:
                    Store16(p, (g * 5 + 1024 * BayerSite(x, y)) & 0x0FFF);
                    p += 2;
                    break;
                case gvsp::PIX_RGB8_PACKED:
                    p[0] = static_cast<uint8_t>(g);
                    p[1] = static_cast<uint8_t>(x + n);
                    p[2] = static_cast<uint8_t>(y + 5 * n);
                    p += 3;
                    break;
                case gvsp::PIX_MONO12_PACKED:
                    // Two pixels in three bytes: high bits of the first, the low nibbles of
                    // both (first pixel in the low half), high bits of the second.
                    if ((column & 1) == 1) {
                        const uint32_t first = Gradient(x - 1, y, n) * 7 & 0x0FFF;
                        const uint32_t second = g * 7 & 0x0FFF;
                        p[0] = static_cast<uint8_t>(first >> 4);
                        p[1] = static_cast<uint8_t>((second & 0x0F) << 4 | (first & 0x0F));
                        p[2] = static_cast<uint8_t>(second >> 4);
                        p += 3;
                    }
                    break;
                case gvsp::PIX_YUV422_PACKED:
                    // U Y V Y per pair of pixels.
                    if ((column & 1) == 1) {
                        p[0] = static_cast<uint8_t>(128 + (x + n) % 64);
                        p[1] = static_cast<uint8_t>(Gradient(x - 1, y, n));
                        p[2] = static_cast<uint8_t>(128 - (y + n) % 64);
                        p[3] = static_cast<uint8_t>(g);
                        p += 4;
                    }
                    break;
                default:
                    return false;
            }
        }
    }
    return true;
}

std::vector<uint8_t> GenerateFrame(const FRAME_FORMAT& format, uint64_t frameIndex) {
    std::vector<uint8_t> frame(FrameBytes(format));
    if (!FillFrame(format, frameIndex, frame.data(), frame.size())) {
        frame.clear();
    }
    return frame;
}

bool PixelFormatFromName(std::string_view name, uint32_t& pixelFormat) {
    for (const auto& format : kFormats) {
        if (name == format.name) {
            pixelFormat = format.code;
            return true;
        }
    }
    return false;
}

const char* PixelFormatName(uint32_t pixelFormat) {
    for (const auto& format : kFormats) {
        if (format.code == pixelFormat) {
            return format.name;
        }
    }
    return nullptr;
}

}  // namespace vcam
