#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gtest/gtest.h"
#include "platform/Sync.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Polls condition until it holds or a generous deadline passes.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(EventThreadsTest, AutoResetReleasesExactlyOneOfTwoWaiters) {
    CEvent event(false, false);
    std::atomic<int> released{0};
    std::thread first([&] { released += event.Wait(kInfinite) == WaitResult::Signaled; });
    std::thread second([&] { released += event.Wait(kInfinite) == WaitResult::Signaled; });
    std::this_thread::sleep_for(20ms);  // let both block

    event.Set();
    ASSERT_TRUE(Eventually([&] { return released.load() == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(released.load(), 1);
    pollfd item{event.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&item, 1, 0), 0) << "the released waiter consumed the signal";

    event.Set();
    first.join();
    second.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(event.Wait(0), WaitResult::Timeout);
}

TEST(EventThreadsTest, ManualResetReleasesEveryWaiter) {
    CEvent event(true, false);
    std::atomic<int> released{0};
    std::thread waiters[3];
    for (std::thread& waiter : waiters) {
        waiter = std::thread([&] { released += event.Wait(kInfinite) == WaitResult::Signaled; });
    }
    event.Set();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(released.load(), 3);
}

// Manual reset, so that the waiter cannot consume the signal before the client looks.
TEST(EventThreadsTest, SetWakesATimedWaiterAndAPollingClient) {
    CEvent event(true, false);
    WaitResult result = WaitResult::Failed;
    int polled = -1;
    std::thread poller([&] {
        pollfd item{event.Fd(), POLLIN, 0};
        polled = poll(&item, 1, 10000);
    });
    std::thread waiter([&] { result = event.Wait(10000); });
    std::this_thread::sleep_for(20ms);
    event.Set();
    poller.join();
    waiter.join();
    EXPECT_EQ(polled, 1);
    EXPECT_EQ(result, WaitResult::Signaled);
}

// A waiter woken by Set may destroy the event at once (a one-shot "done" event on its stack):
// Set wakes it after letting go of the lock and must touch nothing of the event then. Under
// the sanitizers a touch of the freed event fails the test. Every hand-over also has to
// arrive: a wake-up lost between the waiter's check and its sleep would hang a round.
TEST(EventThreadsTest, AWaiterMayDestroyTheEventAsSoonAsItIsWoken) {
    for (const bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual reset" : "auto reset");
        for (int round = 0; round < 300; ++round) {
            auto* event = new CEvent(manual, false);
            std::thread setter([event] { event->Set(); });
            ASSERT_EQ(event->Wait(10000), WaitResult::Signaled) << round;
            delete event;
            setter.join();
        }
    }
}

// Hand-overs back and forth between two threads on two auto-reset events: each Set wakes the
// other side exactly once, and timed waits with a deadline far off behave as untimed ones.
TEST(EventThreadsTest, PingPongHandsOverEverySignal) {
    CEvent ping(false, false);
    CEvent pong(false, false);
    constexpr int kRounds = 2000;
    std::atomic<int> answered{0};
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (ping.Wait(10000) != WaitResult::Signaled) {
                return;
            }
            ++answered;
            pong.Set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.Set();
        ASSERT_EQ(pong.Wait(i % 2 == 0 ? kInfinite : 10000), WaitResult::Signaled) << i;
    }
    partner.join();
    EXPECT_EQ(answered.load(), kRounds);
    EXPECT_EQ(ping.Wait(0), WaitResult::Timeout) << "no signal left over";
    EXPECT_EQ(pong.Wait(0), WaitResult::Timeout);
}

TEST(SemaphoreThreadsTest, ReleaseWakesABlockedWaiter) {
    CSemaphore semaphore(0, 1);
    WaitResult result = WaitResult::Failed;
    std::thread waiter([&] { result = semaphore.Wait(kInfinite); });
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(semaphore.Release());
    waiter.join();
    EXPECT_EQ(result, WaitResult::Signaled);
    EXPECT_EQ(semaphore.Count(), 0);
}

TEST(ThreadThreadsTest, BodyRunsOnlyAfterResume) {
    std::atomic<bool> ran{false};
    CThread thread([&](const std::atomic<bool>&) { ran = true; });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(thread.IsResumed());
    thread.Resume();
    EXPECT_TRUE(thread.Join());
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(thread.IsFinished());
    EXPECT_TRUE(thread.Join(0));  // joining again is harmless
}

TEST(ThreadThreadsTest, NeverResumedThreadNeverRunsItsBody) {
    std::atomic<bool> ran{false};
    {
        CThread thread([&](const std::atomic<bool>&) { ran = true; });
    }
    EXPECT_FALSE(ran.load());

    CThread joined([&](const std::atomic<bool>&) { ran = true; });
    EXPECT_TRUE(joined.Join(0));
    joined.Resume();
    EXPECT_TRUE(joined.Join());
    EXPECT_FALSE(ran.load());
}

TEST(ThreadThreadsTest, BoundedJoinReportsARunningBodyThenStopEndsIt) {
    std::atomic<bool> started{false};
    CThread thread([&](const std::atomic<bool>& stop) {
        started = true;
        while (!stop.load()) {
            std::this_thread::sleep_for(1ms);
        }
    });
    thread.Resume();
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    EXPECT_FALSE(thread.Join(20));
    EXPECT_FALSE(thread.IsFinished());
    thread.RequestStop();
    EXPECT_TRUE(thread.StopRequested());
    EXPECT_TRUE(thread.Join(10000));
    EXPECT_TRUE(thread.IsFinished());
}

TEST(ThreadThreadsTest, DestructorStopsAndJoinsARunningBody) {
    std::atomic<bool> returned{false};
    {
        CThread thread([&](const std::atomic<bool>& stop) {
            while (!stop.load()) {
                std::this_thread::sleep_for(1ms);
            }
            returned = true;
        });
        thread.Resume();
    }
    EXPECT_TRUE(returned.load());
}

}  // namespace
}  // namespace platform
