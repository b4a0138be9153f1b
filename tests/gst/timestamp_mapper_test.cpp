// The camera clock placed on the running time: spacing kept exactly, the anchor moved when
// the camera's time runs ahead of arrival, lags too far, or goes backwards; times only grow.
#include <gtest/gtest.h>

#include "gst/TimestampMapper.h"

using portixgst::CTimestampMapper;
using portixgst::TicksToNs;

namespace {

constexpr uint64_t kMs = 1000000;

TEST(TimestampMapper, KeepsTheCamerasSpacingWhateverTheArrivalJitter) {
    CTimestampMapper mapper(100 * kMs);
    EXPECT_EQ(mapper.Map(5000 * kMs, 20 * kMs), 20 * kMs);  // anchored at arrival
    EXPECT_EQ(mapper.Map(5010 * kMs, 33 * kMs), 30 * kMs);  // late arrival, camera spacing
    EXPECT_EQ(mapper.Map(5020 * kMs, 40 * kMs), 40 * kMs);
    EXPECT_EQ(mapper.Map(5030 * kMs, 51 * kMs), 50 * kMs);
    EXPECT_EQ(mapper.Reanchors(), 0u);
}

TEST(TimestampMapper, ReanchorsWhenTheCameraClockLeavesTheHostsBehind) {
    struct CASE {
        const char* what;
        uint64_t cameraNs;
        uint64_t nowNs;
        uint64_t expected;
    };
    const CASE cases[] = {
        {"ahead of arrival: the camera clock runs fast", 2000 * kMs, 1500 * kMs, 1500 * kMs},
        {"lagging past the limit: the camera clock runs slow", 1100 * kMs, 1300 * kMs, 1300 * kMs},
        {"backwards: the camera was reset", 10 * kMs, 1400 * kMs, 1400 * kMs},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        CTimestampMapper mapper(100 * kMs);
        ASSERT_EQ(mapper.Map(1000 * kMs, 1000 * kMs), 1000 * kMs);
        EXPECT_EQ(mapper.Map(c.cameraNs, c.nowNs), c.expected);
        EXPECT_EQ(mapper.Reanchors(), 1u);
        // And the new anchor holds the camera's spacing again.
        EXPECT_EQ(mapper.Map(c.cameraNs + 5 * kMs, c.nowNs + 7 * kMs), c.expected + 5 * kMs);
    }
}

TEST(TimestampMapper, TimesNeverRepeatOrGoBack) {
    CTimestampMapper mapper(100 * kMs);
    const uint64_t first = mapper.Map(500 * kMs, 100 * kMs);
    // The same camera time again, arriving at the same running time: one nanosecond later.
    EXPECT_EQ(mapper.Map(500 * kMs, 100 * kMs), first + 1);
    EXPECT_GT(mapper.Map(400 * kMs, 90 * kMs), first + 1);
}

TEST(TimestampMapper, TicksBecomeNanosecondsWithoutOverflow) {
    EXPECT_EQ(TicksToNs(125000000, 125000000), 1000000000u);
    EXPECT_EQ(TicksToNs(3, 1000), 3000000u);
    EXPECT_EQ(TicksToNs(1, 0), 0u);  // no tick frequency
    // 2^63 ticks at 1 GHz: the product overflows 64 bits, the result does not.
    EXPECT_EQ(TicksToNs(uint64_t{1} << 63, 1000000000), uint64_t{1} << 63);
}

}  // namespace
