// Concurrent calls on one serial reference: each call's answer goes to the caller that made
// it, and closing the reference while calls run neither crashes nor strands them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "clsercvx/clserCVX.h"
#include "tests/clsercvx/UartTestServer.h"

using namespace clsercvx;
using namespace clsercvxtest;

namespace {

// A read of capacity n is answered with n copies of the letter that n stands for, so a
// caller that receives another caller's answer sees the wrong letter or length.
UART_ANSWER AnswerByCapacity(const UART_CALL& call) {
    if (call.call != EUartCall::ReadUart) {
        return Answer(kHrOk);
    }
    return Answer(kHrOk, std::u16string(call.datalen, static_cast<char16_t>('a' + call.datalen)));
}

class ClSerialThreads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.Entered());
        ASSERT_EQ(clSerialInit(0, &ref), 0);
    }

    CLogFolder folder;
    CUartTestServer server{AnswerByCapacity};
    void* ref = nullptr;
};

TEST_F(ClSerialThreads, ConcurrentCallsOnOneReferenceGetTheirOwnAnswers) {
    constexpr int kThreads = 6;
    constexpr int kCalls = 150;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const uint32_t capacity = 3 + static_cast<uint32_t>(t);
            std::string message = "thread " + std::to_string(t);
            for (int i = 0; i < kCalls; ++i) {
                char buffer[16];
                uint32_t size = capacity;
                if (clSerialRead(ref, buffer, &size, 0) != 0 || size != capacity ||
                    std::string(buffer, size) !=
                        std::string(capacity, static_cast<char>('a' + capacity))) {
                    ++wrong;
                }
                size = static_cast<uint32_t>(message.size());
                if (clSerialWrite(ref, message.data(), &size, 0) != 0) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(server.CountCalls(EUartCall::WriteUart), size_t{kThreads * kCalls});
    EXPECT_EQ(clSerialClose(ref), 0);
}

TEST_F(ClSerialThreads, ClosingWhileOthersCallEndsTheirCallsCleanly) {
    std::atomic<int> closes{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < 200; ++i) {
                char buffer[8];
                uint32_t size = 4;
                const int32_t result = clSerialRead(ref, buffer, &size, 0);
                if (result == 0 && size != 4) {
                    ADD_FAILURE() << "a read answered " << size << " bytes";
                }
                if (i == 50 && clSerialClose(ref) == 0) {
                    ++closes;
                }
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(closes.load(), 1);  // only one close ends it; the others are refused
}

}  // namespace
