#include <atomic>
#include <chrono>
#include <thread>

#include "gtest/gtest.h"
#include "platform/kernel/IoManager.h"
#include "tests/kernel/FakeDriver.h"

namespace kerneltest {
namespace {

using namespace std::chrono_literals;

constexpr char kName[] = "\\\\.\\KTHREADS";

class IoManagerThreadsTest : public ::testing::Test {
protected:
    IoManagerThreadsTest() : m_registration(m_driver) {
        EXPECT_TRUE(m_registration.Publish(kName));
        m_driver.onControl = [this](CIrp& irp) { return m_driver.Hold(irp); };
    }

    // Completes the oldest held request from another thread once one is held.
    std::thread CompleteLater(NTSTATUS status, size_t information) {
        return std::thread([=, this] {
            while (m_driver.HeldCount() == 0) {
                std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(5ms);
            m_driver.CompleteOldest(status, information);
        });
    }

    CFakeDriver m_driver;
    CDeviceRegistration m_registration;
};

TEST_F(IoManagerThreadsTest, SynchronousRequestWaitsForACompletionOnAnotherThread) {
    const HANDLE handle = CreateFile(kName, 0);
    std::thread completer = CompleteLater(STATUS_SUCCESS, 3);
    uint8_t output[8] = {};
    uint32_t bytes = 0;
    EXPECT_EQ(DeviceIoControl(handle, kBufferedCode, nullptr, 0, output, 8, &bytes, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(bytes, 3u);
    completer.join();
    CloseHandle(handle);
}

TEST_F(IoManagerThreadsTest, PortWaiterWakesForACompletion) {
    const HANDLE handle = CreateFile(kName, kFileFlagOverlapped);
    const HANDLE port = CreateIoCompletionPort(handle, kInvalidHandle, 5);
    OVERLAPPED overlapped;
    ASSERT_EQ(DeviceIoControl(handle, kBufferedCode, nullptr, 0, nullptr, 0, nullptr, &overlapped),
              STATUS_PENDING);
    std::thread completer = CompleteLater(STATUS_SUCCESS, 0);
    OVERLAPPED* dequeued = nullptr;
    EXPECT_EQ(GetQueuedCompletionStatus(port, nullptr, nullptr, &dequeued, 10000),
              EPortWait::Dequeued);
    EXPECT_EQ(dequeued, &overlapped);
    completer.join();
    CloseHandle(handle);
    CloseHandle(port);
}

TEST_F(IoManagerThreadsTest, ClosingThePortWakesItsWaiterWithFailure) {
    const HANDLE port = CreateIoCompletionPort(kInvalidHandle, kInvalidHandle, 0);
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        OVERLAPPED* overlapped = nullptr;
        result = static_cast<int>(
            GetQueuedCompletionStatus(port, nullptr, nullptr, &overlapped, 0xFFFFFFFFu));
    });
    std::this_thread::sleep_for(20ms);
    CloseHandle(port);
    waiter.join();
    EXPECT_EQ(result.load(), static_cast<int>(EPortWait::Failed));
}

TEST_F(IoManagerThreadsTest, CloseOnOneThreadEndsASynchronousWaitOnAnother) {
    m_driver.completeOnCleanup = false;  // the cancel routine has to do it
    const HANDLE handle = CreateFile(kName, 0);
    std::atomic<NTSTATUS> status{STATUS_PENDING};
    std::thread requester([&] {
        status = DeviceIoControl(handle, kBufferedCode, nullptr, 0, nullptr, 0, nullptr, nullptr);
    });
    while (m_driver.HeldCount() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(CloseHandle(handle));
    requester.join();
    EXPECT_EQ(status.load(), STATUS_CANCELLED);
}

TEST_F(IoManagerThreadsTest, ConcurrentCancelAndCompletionCompleteEachRequestOnce) {
    const HANDLE handle = CreateFile(kName, kFileFlagOverlapped);
    const HANDLE port = CreateIoCompletionPort(handle, kInvalidHandle, 0);
    constexpr int kRounds = 200;
    std::vector<OVERLAPPED> requests(kRounds);
    for (OVERLAPPED& overlapped : requests) {
        ASSERT_EQ(
            DeviceIoControl(handle, kBufferedCode, nullptr, 0, nullptr, 0, nullptr, &overlapped),
            STATUS_PENDING);
    }
    std::thread completer([&] {
        while (m_driver.CompleteOldest(STATUS_SUCCESS, 0)) {
        }
    });
    std::thread canceller([&] {
        for (OVERLAPPED& overlapped : requests) {
            CancelIoEx(handle, &overlapped);
        }
    });
    completer.join();
    canceller.join();
    int completions = 0;
    OVERLAPPED* overlapped = nullptr;
    while (GetQueuedCompletionStatus(port, nullptr, nullptr, &overlapped, 0) ==
           EPortWait::Dequeued) {
        ++completions;
        EXPECT_TRUE(overlapped->status == STATUS_SUCCESS || overlapped->status == STATUS_CANCELLED);
    }
    EXPECT_EQ(completions, kRounds);
    CloseHandle(handle);
    CloseHandle(port);
}

}  // namespace
}  // namespace kerneltest
