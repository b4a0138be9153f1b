#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "gtest/gtest.h"
#include "platform/Sync.h"

namespace platform {
namespace {

bool Readable(CEvent& event) {
    pollfd item{event.Fd(), POLLIN, 0};
    return poll(&item, 1, 0) == 1 && (item.revents & POLLIN) != 0;
}

TEST(EventTest, DescriptorIsReadableExactlyWhileSignalled) {
    for (const bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual reset" : "auto reset");
        CEvent event(manual, false);
        ASSERT_TRUE(event.IsValid());
        EXPECT_FALSE(Readable(event));
        event.Set();
        event.Set();  // a second Set must not need a second Reset
        EXPECT_TRUE(Readable(event));
        event.Reset();
        EXPECT_FALSE(Readable(event));
        event.Reset();
        EXPECT_FALSE(Readable(event));
        event.Set();
        EXPECT_TRUE(Readable(event));
    }
}

// The descriptor follows the event only from the first Fd() on (so that an event nobody polls
// costs no descriptor traffic), and then shows the state of that moment, written once.
TEST(EventTest, DescriptorAskedForLateShowsTheStateOfThatMoment) {
    for (const bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual reset" : "auto reset");
        CEvent toggled(manual, false);
        for (int i = 0; i < 5; ++i) {
            toggled.Set();
            toggled.Reset();
        }
        toggled.Set();
        EXPECT_TRUE(Readable(toggled));
        uint64_t count = 0;
        ASSERT_EQ(read(toggled.Fd(), &count, sizeof count), static_cast<ssize_t>(sizeof count));
        EXPECT_EQ(count, 1u) << "one write for the state, none for the toggles before";

        CEvent cleared(manual, true);
        cleared.Reset();
        EXPECT_FALSE(Readable(cleared));
        EXPECT_EQ(cleared.Wait(0), WaitResult::Timeout);

        CEvent taken(manual, false);
        taken.Set();
        ASSERT_EQ(taken.Wait(0), WaitResult::Signaled);
        EXPECT_EQ(Readable(taken), manual) << "an auto-reset event's wait consumed it";
    }
}

TEST(EventTest, InitialStateIsVisible) {
    CEvent event(true, true);
    EXPECT_TRUE(Readable(event));
    EXPECT_EQ(event.Wait(0), WaitResult::Signaled);
}

TEST(EventTest, ManualResetStaysSignalledAcrossWaits) {
    CEvent event(true, false);
    event.Set();
    EXPECT_EQ(event.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(event.Wait(0), WaitResult::Signaled);
    EXPECT_TRUE(Readable(event));
    event.Reset();
    EXPECT_EQ(event.Wait(0), WaitResult::Timeout);
}

TEST(EventTest, AutoResetWaitConsumesTheSignalAndDrainsTheDescriptor) {
    CEvent event(false, true);
    EXPECT_EQ(event.Wait(0), WaitResult::Signaled);
    EXPECT_FALSE(Readable(event));
    EXPECT_EQ(event.Wait(0), WaitResult::Timeout);
    event.Set();
    EXPECT_TRUE(Readable(event));
    EXPECT_EQ(event.Wait(5), WaitResult::Signaled);
    EXPECT_FALSE(Readable(event));
}

TEST(EventTest, TimedWaitTimesOutAfterItsTimeout) {
    CEvent event(false, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.Wait(30), WaitResult::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(SemaphoreTest, ReleaseBeyondTheMaximumFailsAndKeepsTheCount) {
    CSemaphore semaphore(1, 3);
    EXPECT_EQ(semaphore.Count(), 1);
    EXPECT_FALSE(semaphore.Release(3));
    EXPECT_EQ(semaphore.Count(), 1);
    EXPECT_TRUE(semaphore.Release(2));
    EXPECT_EQ(semaphore.Count(), 3);
    EXPECT_FALSE(semaphore.Release());
    EXPECT_FALSE(semaphore.Release(0));
    EXPECT_FALSE(semaphore.Release(-1));
    EXPECT_EQ(semaphore.Count(), 3);
}

TEST(SemaphoreTest, WaitTakesOneUnitAndTimesOutAtZero) {
    CSemaphore semaphore(2, 2);
    EXPECT_EQ(semaphore.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(semaphore.Wait(kInfinite), WaitResult::Signaled);
    EXPECT_EQ(semaphore.Count(), 0);
    EXPECT_EQ(semaphore.Wait(10), WaitResult::Timeout);
    EXPECT_EQ(semaphore.Count(), 0);
}

TEST(SemaphoreTest, InitialCountIsClampedToTheRange) {
    EXPECT_EQ(CSemaphore(5, 2).Count(), 2);
    EXPECT_EQ(CSemaphore(-1, 2).Count(), 0);
}

}  // namespace
}  // namespace platform
