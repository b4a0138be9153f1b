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

TEST(PacketBitmapTest, ScansFindTheNextMissingAndArrivedIdsAcrossWords) {
    CPacketBitmap bitmap;
    bitmap.Reset(200);
    for (uint32_t id = 1; id <= 200; ++id) {
        if (id != 5 && (id < 60 || id > 130)) {  // 5 and 60..130 missing
            bitmap.Set(id);
        }
    }
    struct CASE {
        uint32_t from, end, missing, arrived;
    };
    const CASE cases[] = {
        {0, 300, 5, 1},       {1, 5, 5, 1},         {5, 6, 5, 6},         {6, 300, 60, 6},
        {60, 300, 60, 131},   {64, 128, 64, 128},   {131, 300, 300, 131}, {150, 190, 190, 150},
        {199, 201, 201, 199}, {201, 300, 300, 201},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(bitmap.NextMissing(c.from, c.end), c.missing) << c.from << "-" << c.end;
        EXPECT_EQ(bitmap.NextArrived(c.from, c.end), c.arrived) << c.from << "-" << c.end;
    }
}

}  // namespace
}  // namespace svpathd
