// Drawing (request 1006) into the bitmap target: placement at (-x, -y), row direction by
// the sign of the header's height, clipping, and the pixel formats the bitmap
// information blocks describe. Pixel data lives in vectors of exactly the size the scan
// lines need, so AddressSanitizer catches a transfer that reads past them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "portix/api/BitmapTarget.h"
#include "portix/api/CustomFeatureImage.h"

namespace {

using namespace CustomFeatures;

constexpr uint32_t kBackground = 0x11223344;
constexpr uint32_t kTargetWidth = 5;
constexpr uint32_t kTargetHeight = 4;

uint32_t Rgb(uint32_t red, uint32_t green, uint32_t blue) {
    return 0xFF000000u | red << 16 | green << 8 | blue;
}
uint32_t Grey(uint32_t value) {
    return Rgb(value, value, value);
}

BITMAP_INFO_BLOCK Info(uint32_t pixelFormat, int32_t width, int32_t height, bool bottomUp) {
    BITMAP_INFO_BLOCK block;
    FillBitmapInfo(pixelFormat, width, height, bottomUp, block);
    return block;
}

std::vector<uint8_t> Words16(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> bytes(words.size() * 2);
    std::memcpy(bytes.data(), std::data(words), bytes.size());
    return bytes;
}

struct DRAWN {
    uint32_t x;
    uint32_t y;
    uint32_t colour;
};

struct DRAW_CASE {
    const char* name;
    BITMAP_INFO_BLOCK info;
    std::vector<uint8_t> bits;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    std::vector<DRAWN> drawn;  // every other target pixel keeps the background
};

// 3 x 2 grey pixels, scan lines padded to 4 bytes.
const std::vector<uint8_t> kGrey3x2 = {10, 20, 30, 0, 40, 50, 60, 0};

std::vector<DRAW_CASE> Cases() {
    BITMAP_INFO_BLOCK fiveFiveFive = Info(0x01080001, 2, -1, true);
    fiveFiveFive.header.biBitCount = 16;
    fiveFiveFive.header.biCompression = kBiRgb;

    return {
        {"8-bit top-down at (1, 2)",
         Info(0x01080001, 3, 2, false),
         kGrey3x2,
         -1,
         -2,
         3,
         2,
         {{1, 2, Grey(10)},
          {2, 2, Grey(20)},
          {3, 2, Grey(30)},
          {1, 3, Grey(40)},
          {2, 3, Grey(50)},
          {3, 3, Grey(60)}}},
        {"8-bit bottom-up: first scan line at the bottom",
         Info(0x01080001, 3, 2, true),
         kGrey3x2,
         -1,
         -2,
         3,
         2,
         {{1, 3, Grey(10)},
          {2, 3, Grey(20)},
          {3, 3, Grey(30)},
          {1, 2, Grey(40)},
          {2, 2, Grey(50)},
          {3, 2, Grey(60)}}},
        {"positive offsets move the picture up and left, clipped",
         Info(0x01080001, 3, 2, false),
         kGrey3x2,
         1,
         1,
         3,
         2,
         {{0, 0, Grey(50)}, {1, 0, Grey(60)}}},
        {"clipped at the right and bottom edges",
         Info(0x01080001, 3, 2, false),
         kGrey3x2,
         -3,
         -3,
         3,
         2,
         {{3, 3, Grey(10)}, {4, 3, Grey(20)}}},
        {"wider than the bitmap: cut to the bitmap",
         Info(0x01080001, 3, 2, false),
         kGrey3x2,
         0,
         0,
         99,
         2,
         {{0, 0, Grey(10)},
          {1, 0, Grey(20)},
          {2, 0, Grey(30)},
          {0, 1, Grey(40)},
          {1, 1, Grey(50)},
          {2, 1, Grey(60)}}},
        {"fewer scan lines than a bottom-up bitmap has",
         Info(0x01080001, 3, 4, true),
         {10, 20, 30, 0},
         0,
         0,
         3,
         1,
         {{0, 0, Grey(10)}, {1, 0, Grey(20)}, {2, 0, Grey(30)}}},
        {"16-bit Mono12Packed: bits 4-11 of each sample",
         Info(0x010C0006, 3, 1, false),
         Words16({0x0ABC, 0x0FFF, 0x0010, 0}),
         0,
         0,
         3,
         1,
         {{0, 0, Grey(0xAB)}, {1, 0, Grey(0xFF)}, {2, 0, Grey(0x01)}}},
        {"16-bit Mono16: the high byte",
         Info(0x01100007, 2, 1, false),
         Words16({0x12FF, 0xFE01}),
         0,
         0,
         2,
         1,
         {{0, 0, Grey(0x12)}, {1, 0, Grey(0xFE)}}},
        {"16-bit Mono12: zero masks draw black",
         Info(0x01100005, 2, 1, false),
         Words16({0x0FFF, 0x0123}),
         0,
         0,
         2,
         1,
         {{0, 0, Rgb(0, 0, 0)}, {1, 0, Rgb(0, 0, 0)}}},
        {"16-bit 5-5-5 widens each field",
         fiveFiveFive,
         Words16({0x7FFF, 0x4210}),
         0,
         0,
         2,
         1,
         {{0, 0, Rgb(0xFF, 0xFF, 0xFF)}, {1, 0, Rgb(0x84, 0x84, 0x84)}}},
        {"24-bit: blue, green, red bytes, rows padded",
         Info(0x02180014, 1, 2, false),
         {0x01, 0x02, 0x03, 0, 0x04, 0x05, 0x06, 0},
         -4,
         0,
         1,
         2,
         {{4, 0, Rgb(0x03, 0x02, 0x01)}, {4, 1, Rgb(0x06, 0x05, 0x04)}}},
        {"32-bit RGB10V1 masks",
         Info(0x0220001C, 1, 1, false),
         {0x00, 0xAA, 0xBB, 0xCC},
         0,
         0,
         1,
         1,
         {{0, 0, Rgb(0xAA, 0xBB, 0xCC)}}},
    };
}

TEST(BitmapDrawTest, PlacesConvertsAndClips) {
    for (const DRAW_CASE& c : Cases()) {
        SCOPED_TRACE(c.name);
        CBitmapTarget target(kTargetWidth, kTargetHeight, kBackground);
        const CF_DRAW_REQUEST request{CF_DRAW, &c.info, &target, c.bits.data(),
                                      c.x,     c.y,     c.width, c.height};
        ASSERT_EQ(CFDraw(request, c.bits.size()), GC_ERR_SUCCESS);

        std::vector<uint32_t> expected(kTargetWidth * kTargetHeight, kBackground);
        for (const DRAWN& d : c.drawn) {
            expected[d.y * kTargetWidth + d.x] = d.colour;
        }
        for (uint32_t y = 0; y < kTargetHeight; ++y) {
            for (uint32_t x = 0; x < kTargetWidth; ++x) {
                EXPECT_EQ(target.Pixel(x, y), expected[y * kTargetWidth + x])
                    << std::hex << "at (" << x << ", " << y << ")";
            }
        }
    }
}

TEST(BitmapDrawTest, BitmapEntirelyOffTheSurfaceStillSucceeds) {
    CBitmapTarget target(kTargetWidth, kTargetHeight, kBackground);
    const BITMAP_INFO_BLOCK info = Info(0x01080001, 3, 2, false);
    const CF_DRAW_REQUEST request{CF_DRAW, &info, &target, kGrey3x2.data(), 100, -100, 3, 2};
    EXPECT_EQ(CFDraw(request, kGrey3x2.size()), GC_ERR_SUCCESS);
    EXPECT_EQ(target.Pixels(), std::vector<uint32_t>(kTargetWidth * kTargetHeight, kBackground));
}

TEST(BitmapDrawTest, RefusalsLeaveTheSurfaceAlone) {
    CBitmapTarget target(kTargetWidth, kTargetHeight, kBackground);
    const BITMAP_INFO_BLOCK grey = Info(0x01080001, 3, 2, false);
    BITMAP_INFO_BLOCK fourBit = grey;
    fourBit.header.biBitCount = 4;
    BITMAP_INFO_BLOCK holeInMask = Info(0x01100007, 3, 2, false);
    SetBitMasks(holeInMask, 0xF0F0, 0xFF00, 0xFF00);
    BITMAP_INFO_BLOCK zeroWidth = grey;
    zeroWidth.header.biWidth = 0;

    struct CASE {
        const char* name;
        const BITMAP_INFO_BLOCK* info;
        CBitmapTarget* target;
        const void* pixels;
        size_t pixelBytes;
        int32_t width;
        int32_t height;
        int32_t status;
    };
    const uint8_t* bits = kGrey3x2.data();
    const size_t size = kGrey3x2.size();
    const std::vector<uint8_t> words(16);  // 3 x 2 16-bit pixels
    const CASE cases[] = {
        {"no target", &grey, nullptr, bits, size, 3, 2, GC_ERR_ERROR},
        {"no block", nullptr, &target, bits, size, 3, 2, GC_ERR_ERROR},
        {"no pixels", &grey, &target, nullptr, size, 3, 2, GC_ERR_ERROR},
        {"zero height", &grey, &target, bits, size, 3, 0, GC_ERR_ERROR},
        {"zero width", &grey, &target, bits, size, 0, 2, GC_ERR_ERROR},
        {"4-bit pixels", &fourBit, &target, bits, size, 3, 2, GC_ERR_ERROR},
        {"mask with a hole", &holeInMask, &target, words.data(), words.size(), 3, 2, GC_ERR_ERROR},
        {"bitmap width 0", &zeroWidth, &target, bits, size, 3, 2, GC_ERR_ERROR},
        {"one byte short", &grey, &target, bits, size - 1, 3, 2, GC_ERR_INVALID_BUFFER_SIZE},
        // A negative height is a huge unsigned scan-line count, cut to the bitmap's rows.
        {"negative height, short", &grey, &target, bits, size - 1, 3, -1,
         GC_ERR_INVALID_BUFFER_SIZE},
    };
    for (const CASE& c : cases) {
        const CF_DRAW_REQUEST request{CF_DRAW, c.info, c.target, c.pixels, 0, 0, c.width, c.height};
        EXPECT_EQ(CFDraw(request, c.pixelBytes), c.status) << c.name;
    }
    EXPECT_EQ(target.Pixels(), std::vector<uint32_t>(kTargetWidth * kTargetHeight, kBackground));
}

TEST(BitmapDrawTest, BitsSizeCountsPaddedScanLines) {
    struct CASE {
        uint32_t format;
        int32_t width;
        uint32_t lines;
        uint64_t bytes;
    };
    const CASE cases[] = {
        {0x01080001, 3, 2, 8},
        {0x01080001, 4, 2, 8},
        {0x01080001, 5, 2, 16},
        {0x010C0006, 3, 2, 16},
        {0x02180014, 1, 2, 8},
        {0x02180014, 4, 2, 24},
        {0x0220001C, 3, 2, 24},
        {0x01080001, 3, 9, 8},  // at most the bitmap's 2 rows
        {0x01080001, 0x7FFFFFFF, 2, 2 * 0x80000000ull},
    };
    for (const CASE& c : cases) {
        const BITMAP_INFO_BLOCK info = Info(c.format, c.width, 2, true);
        uint64_t bytes = 0;
        ASSERT_TRUE(DibBitsSize(info.header, c.lines, bytes));
        EXPECT_EQ(bytes, c.bytes) << std::hex << c.format << std::dec << " width " << c.width;
    }
}

}  // namespace
