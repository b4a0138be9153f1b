// Waiters on message-stream slots against other threads that signal, open and close slots.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "portix/device/MessageStream.h"

namespace {

TEST(MessageStreamThreadsTest, SignalFromAnotherThreadWakesTheWaiter) {
    CMessageStream stream(nullptr);
    stream.InitEvent(3);
    std::thread signaller([&] { stream.SignalEvent(3); });
    EXPECT_EQ(stream.WaitForEvent(3, 10000, nullptr, nullptr), 1);
    signaller.join();
}

TEST(MessageStreamThreadsTest, ClosingTheSlotWakesItsWaiterWithAFailedWait) {
    CMessageStream stream(nullptr);
    stream.InitEvent(3);
    std::atomic<int> result{-1};
    std::thread waiter(
        [&] { result = stream.WaitForEvent(3, platform::kInfinite, nullptr, nullptr); });
    // The waiter may or may not have found the slot yet; either way it must not hang or
    // report success.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stream.CloseEvent(3);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(MessageStreamThreadsTest, SlotsChangeWhileOthersWait) {
    CMessageStream stream(nullptr);
    stream.InitEvent(1);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        for (int i = 0; i < 2000; ++i) {
            stream.InitEvent(static_cast<uint16_t>(2 + i % 3));
            stream.CloseEvent(static_cast<uint16_t>(2 + (i + 1) % 3));
        }
        stop = true;
    });
    std::thread signaller([&] {
        while (!stop) {
            stream.SignalEvent(1);
            stream.SignalEvent(3);
        }
        stream.SignalEvent(1);
    });
    int woken = 0;
    while (!stop) {
        woken += stream.WaitForEvent(1, 1000, nullptr, nullptr);
        stream.PollForEvent(3, nullptr, nullptr);
    }
    churn.join();
    signaller.join();
    EXPECT_GT(woken, 0);
    EXPECT_EQ(stream.GetEventId(0), 1);
}

}  // namespace
