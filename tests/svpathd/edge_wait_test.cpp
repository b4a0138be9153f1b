// The packet-ring edge's waits: once per block on the trailer doorbell within the trailers'
// pace, a short hold-off while blocks wait for resent packets, the next frame after a look
// that found nothing, and never longer than half the ring lasts.
#include <gtest/gtest.h>

#include <cstdint>

#include "drivers/svpathd/edge/EdgeWait.h"

namespace {

using svpathd::EDGE_LOOK;
using svpathd::EDGE_WAIT;
using svpathd::EDGE_WAIT_BOUNDS;
using svpathd::EEdgeWait;

TEST(EdgeWaitTest, EachLookIsFollowedByTheWaitItsFindingsCallFor) {
    constexpr uint32_t kForever = UINT32_MAX;
    const struct {
        const char* what;
        bool lap;
        uint64_t frames;
        bool owed;
        bool awaited;
        uint32_t holdOffUs;
        uint32_t paceUs;
        uint32_t ringBoundUs;
        EEdgeWait expected;
        uint32_t timeoutUs;
    } cases[] = {
        {"a lap: more may wait", true, 64, false, false, 300, 0, kForever, EEdgeWait::None, 0},
        {"an owed trailer", false, 5, true, true, 300, 10000, kForever, EEdgeWait::AnyFrame,
         svpathd::kTrailerOwedWaitUs},
        {"nothing came", false, 0, false, false, 300, 10000, kForever, EEdgeWait::AnyFrame,
         kForever},
        {"nothing came, resends awaited", false, 0, false, true, 300, 0, kForever,
         EEdgeWait::AnyFrame, kForever},
        {"resends awaited", false, 3, false, true, 300, 10000, kForever, EEdgeWait::Time, 300},
        {"resends awaited, ring nearly full", false, 3, false, true, 300, 0, 120, EEdgeWait::Time,
         120},
        {"resends awaited, no hold-off", false, 3, false, true, 0, 0, kForever, EEdgeWait::AnyFrame,
         kForever},
        {"blocks come, pace unknown", false, 700, false, false, 300, 0, kForever,
         EEdgeWait::Trailer, 8000},
        {"blocks come every 10 ms", false, 700, false, false, 300, 10000, kForever,
         EEdgeWait::Trailer, 10000 * 3 / 2 + svpathd::kTrailerSlackUs},
        {"blocks come, the ring's room is shorter", false, 700, false, false, 300, 10000, 5000,
         EEdgeWait::Trailer, 5000},
    };
    for (const auto& c : cases) {
        EDGE_LOOK look;
        look.lapTaken = c.lap;
        look.frames = c.frames;
        look.trailerOwed = c.owed;
        look.outlook.packetsAwaited = c.awaited;
        EDGE_WAIT_BOUNDS bounds;
        bounds.holdOffUs = c.holdOffUs;
        bounds.trailerWaitUs = 8000;
        bounds.trailerIntervalUs = c.paceUs;
        bounds.ringBoundUs = c.ringBoundUs;
        const EDGE_WAIT wait = svpathd::PlanWait(look, bounds);
        EXPECT_EQ(wait.what, c.expected) << c.what;
        if (c.expected != EEdgeWait::None) {
            EXPECT_EQ(wait.timeoutUs, c.timeoutUs) << c.what;
        }
    }
}

TEST(EdgeWaitTest, ThePaceIsTheLongestOfTheLatestTrailerIntervals) {
    constexpr uint64_t kMs = 1000000;
    svpathd::CTrailerPace pace;
    EXPECT_EQ(pace.IntervalUs(), 0u);
    uint64_t at = 1700000000 * 1000000000ull;  // the kernel stamps with the wall clock
    pace.Note(at);
    EXPECT_EQ(pace.IntervalUs(), 0u) << "one trailer tells no pace";
    for (uint64_t ms : {10, 12, 9}) {
        at += ms * kMs;
        pace.Note(at);
    }
    EXPECT_EQ(pace.IntervalUs(), 12000u);
    pace.Note(at);  // a duplicate, or a second stream's trailer at the same moment
    EXPECT_EQ(pace.IntervalUs(), 12000u);
    pace.Note(at - 3600 * 1000 * kMs);  // the wall clock was set back an hour
    EXPECT_EQ(pace.IntervalUs(), 12000u);
    at -= 3600 * 1000 * kMs;
    for (int i = 0; i < svpathd::CTrailerPace::kIntervals; ++i) {
        at += 5 * kMs;
        pace.Note(at);
    }
    EXPECT_EQ(pace.IntervalUs(), 5000u) << "older intervals are forgotten";
}

// The wait leaves half the ring free at the rate the previous wait saw.
TEST(EdgeWaitTest, TheRingsRoomBoundsTheWait) {
    const struct {
        uint32_t waitedUs;
        uint64_t taken;
        uint32_t slotCount;
        uint32_t expected;
    } cases[] = {
        {300, 0, 10000, 8000},       // nothing came: no rate, the bound holds
        {300, 30, 10000, 8000},      // a slow stream: half the ring lasts longer than the bound
        {1000, 1000, 10000, 5000},   // a frame per us: 5000 slots in 5 ms
        {2000, 10000, 10000, 1000},  // the ring came back full: half the wait
        {1, 5000, 10000, 1},         // never below what the rate allows, however short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(svpathd::RingSafeHoldOff(c.waitedUs, c.taken, c.slotCount, 8000), c.expected)
            << c.waitedUs << " " << c.taken << " " << c.slotCount;
    }
}

}  // namespace
