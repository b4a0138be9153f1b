#include "drivers/svpathd/PacketBitmap.h"
#include "gtest/gtest.h"

namespace svpathd {
namespace {

TEST(PacketBitmapTest, CompleteOnlyWhenEveryIdUpToTheLastArrived) {
    for (uint32_t last : {1u, 63u, 64u, 65u, 127u, 128u, 1000u}) {
        CPacketBitmap bitmap;
        bitmap.Reset(last + 10);
        for (uint32_t id = 1; id <= last; ++id) {
            EXPECT_FALSE(bitmap.AllUpTo(last)) << last;
            EXPECT_TRUE(bitmap.Set(id));
        }
        EXPECT_TRUE(bitmap.AllUpTo(last)) << last;
        EXPECT_FALSE(bitmap.AllUpTo(last + 1)) << last;
    }
}

TEST(PacketBitmapTest, DuplicatesAndIdsPastTheEndDoNotCount) {
    CPacketBitmap bitmap;
    bitmap.Reset(10);
    EXPECT_TRUE(bitmap.Set(3));
    EXPECT_FALSE(bitmap.Set(3)) << "a duplicate";
    EXPECT_FALSE(bitmap.Set(0)) << "the leader's id";
    EXPECT_FALSE(bitmap.Set(11)) << "past the capacity";
    EXPECT_EQ(bitmap.Count(), 1u);
    for (uint32_t id = 1; id <= 10; ++id) {
        bitmap.Set(id == 7 ? 6 : id);  // 6 twice, 7 never
    }
    EXPECT_EQ(bitmap.Count(), 9u);
    EXPECT_FALSE(bitmap.AllUpTo(10));
    EXPECT_FALSE(bitmap.AllUpTo(11)) << "beyond the capacity is never complete";
}

TEST(PacketBitmapTest, ResetForgetsEveryArrivalAlsoWhenShrinking) {
    CPacketBitmap bitmap;
    bitmap.Reset(500);
    for (uint32_t id = 1; id <= 500; ++id) {
        bitmap.Set(id);
    }
    bitmap.Reset(100);
    EXPECT_EQ(bitmap.Count(), 0u);
    EXPECT_FALSE(bitmap.Test(50));
    bitmap.Reset(500);
    EXPECT_FALSE(bitmap.Test(400)) << "words past a smaller block are cleared too";
}

}  // namespace
}  // namespace svpathd
