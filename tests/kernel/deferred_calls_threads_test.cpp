#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/Clock.h"
#include "platform/kernel/DeferredCalls.h"

namespace platform::kernel {
namespace {

using namespace std::chrono_literals;

class DeferredCallsTest : public ::testing::Test {
protected:
    CManualClock m_clock;
    CScopedClock m_scope{m_clock};
};

TEST_F(DeferredCallsTest, TimerFiresOnceItsTimeHasComeByTheInjectedClock) {
    std::atomic<int> runs{0};
    std::atomic<uint64_t> cookie{0};
    CTimer timer([&](uint64_t c) {
        cookie = c;
        ++runs;
    });
    EXPECT_FALSE(timer.Set(100, 42));
    RunDueTimers();
    EXPECT_EQ(runs.load(), 0);
    m_clock.Advance(99);
    RunDueTimers();
    EXPECT_EQ(runs.load(), 0) << "one millisecond early";
    m_clock.Advance(1);
    RunDueTimers();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(cookie.load(), 42u);
    m_clock.Advance(1000);
    RunDueTimers();
    EXPECT_EQ(runs.load(), 1) << "one-shot";
}

TEST_F(DeferredCallsTest, CancelTellsWhetherTheTimerWasStoppedBeforeItFired) {
    std::atomic<int> runs{0};
    CTimer timer([&](uint64_t) { ++runs; });
    EXPECT_FALSE(timer.Cancel()) << "never armed";
    timer.Set(10, 1);
    EXPECT_TRUE(timer.Cancel());
    m_clock.Advance(50);
    RunDueTimers();
    EXPECT_EQ(runs.load(), 0);

    timer.Set(10, 2);
    m_clock.Advance(10);
    RunDueTimers();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(timer.Cancel()) << "it fired already";
}

TEST_F(DeferredCallsTest, ArmingAgainReplacesTheDeadline) {
    std::vector<uint64_t> cookies;
    std::mutex lock;
    CTimer timer([&](uint64_t c) {
        std::lock_guard<std::mutex> guard(lock);
        cookies.push_back(c);
    });
    timer.Set(10, 1);
    EXPECT_TRUE(timer.Set(30, 2)) << "it was armed";
    m_clock.Advance(20);
    RunDueTimers();
    m_clock.Advance(10);
    RunDueTimers();
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(cookies, (std::vector<uint64_t>{2}));
}

TEST_F(DeferredCallsTest, TimersFireInDeadlineOrder) {
    std::vector<int> order;
    std::mutex lock;
    auto record = [&](int id) {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(id);
    };
    CTimer late([&](uint64_t) { record(2); });
    CTimer early([&](uint64_t) { record(1); });
    late.Set(20, 0);
    early.Set(10, 0);
    m_clock.Advance(25);
    RunDueTimers();
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(DeferredCallsTest, DpcQueuedTwiceBeforeItRunsRunsOnce) {
    std::mutex gate;
    std::unique_lock<std::mutex> hold(gate);
    std::atomic<int> blockerRuns{0};
    CDpc blocker([&] {
        std::lock_guard<std::mutex> wait(gate);
        ++blockerRuns;
    });
    std::atomic<int> runs{0};
    CDpc dpc([&] { ++runs; });
    EXPECT_TRUE(blocker.Queue());  // keeps the deferred-call thread busy
    EXPECT_TRUE(dpc.Queue());
    EXPECT_FALSE(dpc.Queue()) << "already queued";
    hold.unlock();
    FlushDeferredCalls();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(dpc.Queue()) << "it can be queued again once it ran";
    FlushDeferredCalls();
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(blockerRuns.load(), 1);
}

TEST_F(DeferredCallsTest, DestroyingATimerDropsItsQueuedRun) {
    std::mutex gate;
    std::unique_lock<std::mutex> hold(gate);
    CDpc blocker([&] { std::lock_guard<std::mutex> wait(gate); });
    std::atomic<int> runs{0};
    auto timer = std::make_unique<CTimer>([&](uint64_t) { ++runs; });
    blocker.Queue();  // the timer's run has to wait behind it
    timer->Set(0, 0);
    std::thread firer([] { RunDueTimers(); });
    std::this_thread::sleep_for(30ms);
    timer.reset();
    hold.unlock();
    firer.join();
    FlushDeferredCalls();
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(DeferredCallsTest, DestroyingATimerWaitsForItsRunningRoutine) {
    std::mutex gate;
    std::unique_lock<std::mutex> hold(gate);
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    auto timer = std::make_unique<CTimer>([&](uint64_t) {
        entered = true;
        std::lock_guard<std::mutex> wait(gate);
        finished = true;
    });
    timer->Set(0, 0);
    std::thread firer([] { RunDueTimers(); });
    while (!entered.load()) {
        std::this_thread::sleep_for(1ms);
    }
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        timer.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(destroyed.load()) << "the routine is still running";
    hold.unlock();
    destroyer.join();
    firer.join();
    EXPECT_TRUE(finished.load());
}

TEST(DeferredCallsSystemClockTest, TimerFiresByItselfOnTheSystemClock) {
    std::atomic<int> runs{0};
    CTimer timer([&](uint64_t) { ++runs; });
    timer.Set(5, 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (runs.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace platform::kernel
