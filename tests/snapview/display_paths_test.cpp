// The display conversions and turns on frames large enough for their vector steps: every
// pixel format and every angle against plain per-pixel references written from the formats'
// definitions, at widths that leave tails shorter than a vector step and at odd sizes. Raw
// frames and pictures live in buffers of exactly their size, so the sanitizer builds see any
// read or write past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "snapview/display/DisplayConvert.h"
#include "snapview/display/Rotation.h"
#include "snapview/display/VectorTurns.h"

namespace snapview {
namespace {

using Bytes = std::vector<uint8_t>;
namespace pf = pixel_format;

uint8_t Clamp(int v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Blue, green, red of one YUV sample triple (studio-range integer formula).
void YuvPixel(int y, int u, int v, uint8_t* out) {
    const int c = 298 * (y - 16), d = u - 128, e = v - 128;
    out[0] = Clamp((c + 516 * d + 128) >> 8);
    out[1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
    out[2] = Clamp((c + 409 * e + 128) >> 8);
}

int Le16(const Bytes& raw, size_t at) {
    return raw[at] | raw[at + 1] << 8;
}

struct YUV_FORMAT {
    uint32_t format;
    size_t groupBytes;
    size_t pixelsPerGroup;
    int u, v;
    int y[4];
};

constexpr YUV_FORMAT kYuvFormats[] = {
    {pf::kYUV444Packed, 3, 1, 0, 2, {1}},          {pf::kYUV422Packed, 4, 2, 0, 2, {1, 3}},
    {pf::kYUV411Packed, 6, 4, 0, 3, {1, 2, 4, 5}}, {pf::kYUV422Wide0, 6, 2, 0, 3, {2, 5}},
    {pf::kYUV411Wide1, 9, 4, 0, 5, {2, 3, 6, 8}},
};

// The picture a frame should give, one pixel at a time.
Bytes Reference(uint32_t format, uint32_t width, uint32_t height, const Bytes& raw) {
    const size_t pixels = size_t{width} * height;
    if (format == pf::kMono8) {
        return Bytes(raw.begin(), raw.begin() + pixels);
    }
    Bytes out(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* p = out.data() + 3 * i;
        auto grey = [p](int value) { p[0] = p[1] = p[2] = uint8_t(value); };
        const size_t pair = i / 2 * 3;
        switch (format) {
            case pf::kMono10:
                grey(Le16(raw, 2 * i) >> 2);
                continue;
            case pf::kMono12:
                grey(Le16(raw, 2 * i) >> 4);
                continue;
            case pf::kMono16:
                grey(Le16(raw, 2 * i) >> 8);
                continue;
            case pf::kMono10Packed:
            case pf::kMono12Packed:
                // The top 8 bits of either sample are its own whole byte.
                grey(raw[pair + (i % 2 == 0 ? 0 : 2)]);
                continue;
            case pf::kRGB8Packed:
                p[0] = raw[3 * i + 2], p[1] = raw[3 * i + 1], p[2] = raw[3 * i];
                continue;
            case pf::kBGR8Packed:
                p[0] = raw[3 * i], p[1] = raw[3 * i + 1], p[2] = raw[3 * i + 2];
                continue;
            case pf::kRGB10V1Packed:
                p[0] = raw[4 * i + 1], p[1] = raw[4 * i + 2], p[2] = raw[4 * i + 3];
                continue;
            case pf::kRGB12Packed:
                p[0] = uint8_t(Le16(raw, 6 * i + 4) >> 4);
                p[1] = uint8_t(Le16(raw, 6 * i + 2) >> 4);
                p[2] = uint8_t(Le16(raw, 6 * i) >> 4);
                continue;
            default:
                break;
        }
        for (const YUV_FORMAT& yuv : kYuvFormats) {
            if (yuv.format == format) {
                const size_t group = i / yuv.pixelsPerGroup * yuv.groupBytes;
                // A last, incomplete group lacks its chroma: neutral 0x80.
                auto at = [&](int offset) {
                    return group + offset < raw.size() ? raw[group + offset] : 0x80;
                };
                YuvPixel(at(yuv.y[i % yuv.pixelsPerGroup]), at(yuv.u), at(yuv.v), p);
            }
        }
    }
    return out;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(n);
    for (uint8_t& b : bytes) {
        b = uint8_t(random());
    }
    return bytes;
}

// Widths around the vector steps (8 and 16 pixels) and the turns' 32-pixel blocks.
constexpr uint32_t kSizes[][2] = {{1, 1},  {3, 1},  {7, 3},  {8, 2},  {9, 2},
                                  {17, 5}, {23, 3}, {33, 4}, {64, 2}, {67, 3}};

TEST(DisplayPaths, EveryFormatMatchesItsReferenceAtEverySize) {
    const uint32_t formats[] = {
        pf::kMono8,         pf::kMono10,       pf::kMono12,       pf::kMono16,
        pf::kMono10Packed,  pf::kMono12Packed, pf::kRGB8Packed,   pf::kBGR8Packed,
        pf::kRGB10V1Packed, pf::kRGB12Packed,  pf::kYUV444Packed, pf::kYUV422Packed,
        pf::kYUV411Packed,  pf::kYUV422Wide0,  pf::kYUV411Wide1,
    };
    CDisplayConverter converter(nullptr);
    for (const uint32_t format : formats) {
        for (const auto& size : kSizes) {
            const Bytes raw = RandomBytes(RequiredFrameBytes(format, size[0], size[1]),
                                          format ^ (size[0] * 131 + size[1]));
            std::string error;
            ASSERT_TRUE(
                converter.Convert({size[0], size[1], format, raw.data(), raw.size()}, error))
                << error;
            const Bytes expected = Reference(format, size[0], size[1], raw);
            const Bytes& picture = converter.Picture().pixels;
            ASSERT_EQ(picture.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(picture[i], expected[i])
                    << std::hex << "format 0x" << format << std::dec << ", " << size[0] << " x "
                    << size[1] << ": byte " << i;
            }
        }
    }
}

TEST(DisplayPaths, PackedMonochromeSamplesMatchTheirDefinition) {
    CDisplayConverter converter(nullptr);
    for (const uint32_t format : {pf::kMono10Packed, pf::kMono12Packed}) {
        for (const auto& size : kSizes) {
            const Bytes raw = RandomBytes(RequiredFrameBytes(format, size[0], size[1]), size[0]);
            std::string error;
            ASSERT_TRUE(
                converter.Convert({size[0], size[1], format, raw.data(), raw.size()}, error));
            const std::vector<uint16_t>& samples = converter.Unpacked();
            ASSERT_EQ(samples.size(), size_t{size[0]} * size[1]);
            for (size_t i = 0; i < samples.size(); ++i) {
                const uint8_t* g = raw.data() + i / 2 * 3;
                const uint16_t expected =
                    format == pf::kMono12Packed
                        ? (i % 2 == 0 ? g[0] * 16 + (g[1] & 15) : g[2] * 16 + (g[1] >> 4))
                        : (i % 2 == 0 ? g[0] * 4 + (g[1] & 3) : g[2] * 4 + ((g[1] >> 4) & 3));
                ASSERT_EQ(samples[i], expected) << size[0] << " x " << size[1] << " sample " << i;
            }
        }
    }
}

TEST(DisplayPaths, BayerSamplesAreCutToTwelveBitsAtEveryWidth) {
    // The conversion stand-in hands the samples it got back as the picture's first channel.
    std::vector<uint16_t> seen;
    CDisplayConverter converter(
        [&seen](const CustomFeatures::CF_CONVERT_BAYER_REQUEST& request, void* output, uint32_t) {
            const auto* samples = static_cast<const uint16_t*>(request.source);
            seen.assign(samples, samples + size_t{request.width} * request.height);
            std::fill_n(static_cast<uint8_t*>(output), seen.size() * 3, 0);
            return GC_ERR_SUCCESS;
        });
    for (const auto& size : {std::array<uint32_t, 2>{18, 2}, std::array<uint32_t, 2>{34, 4}}) {
        const Bytes raw = RandomBytes(size_t{size[0]} * size[1] * 2, size[0]);
        std::string error;
        ASSERT_TRUE(
            converter.Convert({size[0], size[1], pf::kBayerBG12, raw.data(), raw.size()}, error));
        ASSERT_EQ(seen.size(), size_t{size[0]} * size[1]);
        for (size_t i = 0; i < seen.size(); ++i) {
            ASSERT_EQ(seen[i], std::min(Le16(raw, 2 * i), 0x0FFF)) << i;
        }
    }
}

// The turned picture by the definition of each angle, one pixel at a time.
DISPLAY_FRAME ReferenceTurn(const DISPLAY_FRAME& picture, int angle) {
    const uint32_t w = picture.width, h = picture.height;
    const size_t bpp = picture.BytesPerPixel();
    const int normal = ((angle % 360) + 360) % 360;
    DISPLAY_FRAME turned{normal % 180 ? h : w, normal % 180 ? w : h, picture.bitCount, {}};
    turned.pixels.resize(picture.pixels.size());
    for (uint32_t row = 0; row < h; ++row) {
        for (uint32_t col = 0; col < w; ++col) {
            size_t target = size_t{row} * w + col;
            if (normal == 180) {
                target = size_t{h - 1 - row} * w + (w - 1 - col);
            } else if (normal == 90) {
                target = size_t{col} * h + (h - 1 - row);
            } else if (normal == 270) {
                target = size_t{w - 1 - col} * h + row;
            }
            for (size_t b = 0; b < bpp; ++b) {
                turned.pixels[target * bpp + b] = picture.pixels[(size_t{row} * w + col) * bpp + b];
            }
        }
    }
    return turned;
}

TEST(DisplayPaths, EveryTurnMatchesItsDefinitionAtOddSizes) {
    const uint32_t sizes[][2] = {{1, 1},  {1, 5},   {5, 1},   {3, 2},  {7, 5},
                                 {17, 3}, {33, 17}, {31, 33}, {65, 40}};
    DISPLAY_FRAME turned;
    for (const uint32_t bitCount : {8u, 24u}) {
        for (const auto& size : sizes) {
            DISPLAY_FRAME picture{size[0], size[1], bitCount, {}};
            picture.pixels =
                RandomBytes(size_t{size[0]} * size[1] * bitCount / 8, size[0] * size[1]);
            for (const int angle : {0, 90, 180, 270, -90, -180, -270}) {
                RotatePicture(picture, angle, turned);
                const DISPLAY_FRAME expected = ReferenceTurn(picture, angle);
                EXPECT_EQ(turned.width, expected.width);
                EXPECT_EQ(turned.height, expected.height);
                EXPECT_EQ(turned.bitCount, bitCount);
                ASSERT_EQ(turned.pixels, expected.pixels)
                    << bitCount << " bits, " << size[0] << " x " << size[1] << ", " << angle;
            }
        }
    }
}

// The colour turns' vector paths work in 4 x 4 tiles, bands of four turned rows and five-pixel
// row steps, with 16-byte loads and stores that reach past the pixels they move: sizes on
// both sides of the tile and the smallest side the quarter turns take, every remainder of 4
// and 5 in both directions, single rows and columns. The target starts poisoned and exactly
// as large as the picture, so a pixel left unwritten or a byte written past it shows.
TEST(DisplayPaths, ColourTurnsByEitherPathMatchTheDefinition) {
    const uint32_t sizes[][2] = {
        {1, 1},   {1, 9},   {9, 1},    {2, 8},    {8, 2},   {6, 6},   {7, 7},
        {8, 8},   {8, 9},   {9, 8},    {10, 10},  {11, 13}, {12, 12}, {13, 11},
        {14, 15}, {16, 16}, {17, 8},   {8, 17},   {20, 21}, {23, 9},  {31, 33},
        {64, 64}, {65, 67}, {130, 19}, {19, 130}, {257, 9}, {9, 257}, {517, 263},
    };
    for (const ETurnPath path : {ETurnPath::Plain, ETurnPath::Vector}) {
        for (const auto& size : sizes) {
            DISPLAY_FRAME picture{size[0], size[1], 24, {}};
            picture.pixels = RandomBytes(size_t{size[0]} * size[1] * 3, size[0] * 131 + size[1]);
            for (const int angle : {90, 180, 270, -90, -180, -270}) {
                DISPLAY_FRAME turned;
                turned.pixels.assign(picture.pixels.size(), 0xA5);
                RotatePicture(picture, angle, turned, path);
                const DISPLAY_FRAME expected = ReferenceTurn(picture, angle);
                EXPECT_EQ(turned.width, expected.width);
                EXPECT_EQ(turned.height, expected.height);
                ASSERT_EQ(turned.pixels, expected.pixels)
                    << (path == ETurnPath::Plain ? "plain, " : "vector, ") << size[0] << " x "
                    << size[1] << ", " << angle;
            }
        }
    }
}

#if defined(__x86_64__)
// The vector turns run wherever the processor has them, so the test above checks them here.
TEST(DisplayPaths, VectorTurnsRunWhereTheProcessorHasThem) {
    EXPECT_EQ(kernels::HasVectorTurns(), bool(__builtin_cpu_supports("ssse3")));
}
#endif

}  // namespace
}  // namespace snapview
