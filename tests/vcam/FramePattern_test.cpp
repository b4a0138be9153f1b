// The test pattern: sizes, layouts of the packed formats, determinism.
#include "tools/vcam/FramePattern.h"

#include <gtest/gtest.h>

#include "gev/PixelFormats.h"

namespace {

using vcam::FRAME_FORMAT;

TEST(FramePattern, SizesFollowTheBitsPerPixel) {
    struct CASE {
        uint32_t format;
        size_t bytes;
    };
    const CASE cases[] = {
        {gvsp::PIX_MONO8, 640 * 480},
        {gvsp::PIX_MONO12_PACKED, 640 * 480 * 3 / 2},
        {gvsp::PIX_MONO16, 640 * 480 * 2},
        {gvsp::PIX_BAYBG8, 640 * 480},
        {gvsp::PIX_BAYGR12, 640 * 480 * 2},
        {gvsp::PIX_RGB8_PACKED, 640 * 480 * 3},
        {gvsp::PIX_YUV422_PACKED, 640 * 480 * 2},
        {gvsp::PIX_MONO10, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vcam::FrameBytes(FRAME_FORMAT{640, 480, 0, 0, c.format}), c.bytes) << c.format;
    }
}

TEST(FramePattern, DeterministicAndMovingFromFrameToFrame) {
    const FRAME_FORMAT format{64, 8, 0, 0, gvsp::PIX_RGB8_PACKED};
    EXPECT_EQ(vcam::GenerateFrame(format, 5), vcam::GenerateFrame(format, 5));
    EXPECT_NE(vcam::GenerateFrame(format, 5), vcam::GenerateFrame(format, 6));
}

TEST(FramePattern, OffsetsMoveTheWindowOverTheSensor) {
    const auto full = vcam::GenerateFrame(FRAME_FORMAT{64, 16, 0, 0, gvsp::PIX_MONO8}, 3);
    const auto window = vcam::GenerateFrame(FRAME_FORMAT{16, 4, 8, 2, gvsp::PIX_MONO8}, 3);
    for (size_t y = 0; y < 4; ++y) {
        for (size_t x = 0; x < 16; ++x) {
            ASSERT_EQ(window[y * 16 + x], full[(y + 2) * 64 + x + 8]);
        }
    }
}

// The packing the host unpacks: b0 * 16 + (b1 mod 16) and b2 * 16 + b1 / 16.
TEST(FramePattern, Mono12PackedMatchesMono16Samples) {
    const FRAME_FORMAT packed{16, 2, 0, 0, gvsp::PIX_MONO12_PACKED};
    const auto bytes = vcam::GenerateFrame(packed, 9);
    ASSERT_EQ(bytes.size(), 16u * 2u * 3u / 2u);
    for (size_t pair = 0; pair < 16; ++pair) {
        const uint8_t* p = bytes.data() + 3 * pair;
        const uint32_t first = p[0] * 16u + (p[1] & 0x0F);
        const uint32_t second = p[2] * 16u + (p[1] >> 4);
        const size_t x = (2 * pair) % 16;
        const size_t y = (2 * pair) / 16;
        // The gradient x + 2y + 3n, scaled by 7, in 12 bits.
        EXPECT_EQ(first, (x + 2 * y + 27) * 7 & 0x0FFF) << pair;
        EXPECT_EQ(second, (x + 1 + 2 * y + 27) * 7 & 0x0FFF) << pair;
    }
}

TEST(FramePattern, SixteenBitSamplesAreLittleEndian) {
    const auto mono16 = vcam::GenerateFrame(FRAME_FORMAT{4, 1, 0, 0, gvsp::PIX_MONO16}, 0);
    ASSERT_EQ(mono16.size(), 8u);
    EXPECT_EQ(mono16[2] | mono16[3] << 8, 37);  // pixel 1: gradient 1 times 37
    const auto bayer12 = vcam::GenerateFrame(FRAME_FORMAT{4, 2, 0, 0, gvsp::PIX_BAYGR12}, 0);
    for (size_t i = 0; i < bayer12.size(); i += 2) {
        EXPECT_LT(bayer12[i] | bayer12[i + 1] << 8, 0x1000);
    }
}

TEST(FramePattern, Yuv422PackedIsUYVY) {
    const auto bytes = vcam::GenerateFrame(FRAME_FORMAT{4, 1, 0, 0, gvsp::PIX_YUV422_PACKED}, 2);
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(bytes[1], 6);  // Y of pixel 0: 0 + 0 + 3 * 2
    EXPECT_EQ(bytes[3], 7);  // Y of pixel 1
    EXPECT_EQ(bytes[5], 8);
    EXPECT_EQ(bytes[7], 9);
}

TEST(FramePattern, RefusesWhatItCannotLayOut) {
    uint8_t small[4];
    EXPECT_FALSE(vcam::FillFrame(FRAME_FORMAT{4, 4, 0, 0, gvsp::PIX_MONO8}, 0, small, 4));
    EXPECT_TRUE(vcam::GenerateFrame(FRAME_FORMAT{3, 2, 0, 0, gvsp::PIX_MONO12_PACKED}, 0).empty());
    EXPECT_TRUE(vcam::GenerateFrame(FRAME_FORMAT{4, 4, 0, 0, gvsp::PIX_MONO10}, 0).empty());
}

TEST(FramePattern, BlockIdsSkipZero) {
    EXPECT_EQ(vcam::BlockIdForFrame(0), 1);
    EXPECT_EQ(vcam::BlockIdForFrame(65534), 65535);
    EXPECT_EQ(vcam::BlockIdForFrame(65535), 1);
}

TEST(FramePattern, NamesRoundTrip) {
    uint32_t code = 0;
    for (const char* name : {"Mono8", "Mono12Packed", "Mono16", "BayerGR8", "BayerRG8", "BayerGB8",
                             "BayerBG8", "BayerGR12", "RGB8Packed", "YUV422Packed"}) {
        ASSERT_TRUE(vcam::PixelFormatFromName(name, code)) << name;
        EXPECT_STREQ(vcam::PixelFormatName(code), name);
    }
    EXPECT_FALSE(vcam::PixelFormatFromName("mono8", code));
}

}  // namespace
