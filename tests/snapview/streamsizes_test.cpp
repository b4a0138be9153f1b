// The stream's sizes: payloads in 64 bits with clean refusals, the buffer pool, the display
// interval and the check that a delivered frame fits its buffer.
#include <gtest/gtest.h>

#include "snapview/acquisition/StreamSizes.h"

namespace snapview {
namespace {

TEST(StreamSizes, PayloadOfTheImageSizeAndFormat) {
    uint64_t payload = 0;
    std::string error;
    ASSERT_TRUE(StreamPayloadSize(640, 480, 0x01080001, payload, error));
    EXPECT_EQ(payload, 307200u);
    ASSERT_TRUE(StreamPayloadSize(1920, 1200, 0x010C0006, payload, error));
    EXPECT_EQ(payload, 1920u * 1200 * 3 / 2);
    // A product beyond 32 bits that still fits a buffer: 40000 x 30000 x 24 bits.
    ASSERT_TRUE(StreamPayloadSize(40000, 30000, 0x02180014, payload, error)) << error;
    EXPECT_EQ(payload, uint64_t{40000} * 30000 * 3);
}

TEST(StreamSizes, PayloadRefusals) {
    const struct {
        int64_t width;
        int64_t height;
        uint32_t format;
        const char* text;
    } cases[] = {
        {0, 480, 0x01080001, "The camera reports an image size of 0 X 480 pixels"},
        {640, -1, 0x01080001, "The camera reports an image size of 640 X -1 pixels"},
        {int64_t{1} << 33, 1, 0x01080001, "The camera reports an image size of 8589934592 X 1"},
        {640, 480, 0x01000001, "The pixel format of the camera gives images of 0 bytes"},
        // 2^32 - 1 squared x 255 bits overflows 64 bits.
        {UINT32_MAX, UINT32_MAX, 0x01FF0001, "An image of 4294967295 X 4294967295 pixels"},
        {70000, 70000, 0x02180014, "An image of 70000 X 70000 pixels is too large"},
    };
    for (const auto& c : cases) {
        uint64_t payload = 77;
        std::string error;
        EXPECT_FALSE(StreamPayloadSize(c.width, c.height, c.format, payload, error)) << c.text;
        EXPECT_EQ(error.rfind(c.text, 0), 0u) << error;
    }
}

TEST(StreamSizes, PoolIntervalAndFrameFit) {
    EXPECT_EQ(BufferCount(50, 307200), 170u);
    EXPECT_EQ(BufferCount(10, 20 * 1048576), 0u);
    EXPECT_EQ(BufferCount(10, 0), 0u);

    uint64_t interval = 0;
    EXPECT_FALSE(MinimumDisplayInterval(1'000'000'000, 0, interval));
    ASSERT_TRUE(MinimumDisplayInterval(1'000'000'000, 30, interval));
    EXPECT_EQ(interval, 33'333'333u);

    // A leader of twice the set-up's size does not fit the buffer it arrived in.
    EXPECT_TRUE(FrameFitsBuffer(640, 480, 0x01080001, 307200));
    EXPECT_FALSE(FrameFitsBuffer(1280, 480, 0x01080001, 307200));
    EXPECT_FALSE(FrameFitsBuffer(uint64_t{1} << 40, 1, 0x01080001, UINT64_MAX / 2));
    EXPECT_TRUE(FrameFitsBuffer(640, 960, 0x02100001, 640 * 480 * 2));  // one field
}

}  // namespace
}  // namespace snapview
