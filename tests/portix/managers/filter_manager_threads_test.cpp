// CFilterManager with waits on an event thread while the client queues and stops on its own.
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "tests/portix/managers/filter_manager_rig.h"

namespace {

using gvspframes::Frame;
using managertest::CFilterManagerTest;
using Clock = std::chrono::steady_clock;

using FilterManagerThreadsTest = CFilterManagerTest;

TEST_F(FilterManagerThreadsTest, StopEndsAWaitInProgressAtOnce) {
    std::vector<uint8_t> buffer(4096);
    const uintptr_t id = Announce(buffer);
    ASSERT_EQ(m_manager->QueueBuffer(id), GC_ERR_SUCCESS);
    ASSERT_EQ(m_manager->StartStream(Parameters()), GC_ERR_SUCCESS);
    std::atomic<int> result{1};
    const auto started = Clock::now();
    std::thread waiter([&] {
        ACQ_INFO info{};
        result = m_manager->WaitForBuffer(60000, 0, &info, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_manager->StopAcquisition(0), GC_ERR_SUCCESS);
    waiter.join();
    EXPECT_EQ(result.load(), GC_ERR_TIMEOUT);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    // The engine let go of the buffer: it can be revoked.
    EXPECT_EQ(m_manager->RevokeBuffer(id, nullptr, nullptr), GC_ERR_SUCCESS);
}

TEST_F(FilterManagerThreadsTest, ImagesFlowWhileOneThreadWaitsAndAnotherQueues) {
    constexpr int kBuffers = 4;
    constexpr uint16_t kBlocks = 200;
    std::vector<std::vector<uint8_t>> buffers(kBuffers, std::vector<uint8_t>(20 * 15));
    for (auto& buffer : buffers) {
        ASSERT_EQ(m_manager->QueueBuffer(Announce(buffer)), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(m_manager->StartStream(Parameters()), GC_ERR_SUCCESS);

    std::mutex lock;
    std::deque<uintptr_t> delivered;  // from the event thread to the client thread
    std::atomic<int> received{0};
    std::atomic<int> requeued{0};
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};

    std::thread events([&] {
        while (received.load() < kBlocks) {
            ACQ_INFO info{};
            if (m_manager->WaitForBuffer(20, 0, &info, nullptr) != GC_ERR_SUCCESS) {
                continue;
            }
            // Block ids run 1, 2, ... in order; the buffer holds its block's image.
            const auto* data = static_cast<const uint8_t*>(info.buffer.Buffer());
            const std::vector<uint8_t> expected =
                gvspframes::Pattern(20 * 15, static_cast<uint32_t>(received.load() + 1));
            if (!std::equal(expected.begin(), expected.end(), data)) {
                ++wrong;
            }
            ++received;
            std::lock_guard<std::mutex> guard(lock);
            delivered.push_back(info.buffer.Id());
        }
    });
    std::thread client([&] {
        while (!done.load()) {
            uintptr_t id = 0;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (!delivered.empty()) {
                    id = delivered.front();
                    delivered.pop_front();
                }
            }
            if (id != 0) {
                EXPECT_EQ(m_manager->QueueBuffer(id), GC_ERR_SUCCESS);
                ++requeued;
            } else {
                std::this_thread::yield();
            }
        }
    });
    // The camera never runs more than the pool ahead of the client.
    for (uint16_t n = 1; n <= kBlocks; ++n) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (requeued.load() < n - kBuffers && Clock::now() < deadline) {
            std::this_thread::yield();
        }
        Feed(Block(n).All());
    }
    events.join();
    done = true;
    client.join();
    EXPECT_EQ(received.load(), kBlocks);
    EXPECT_EQ(wrong.load(), 0);
    uint32_t size = 0;
    uint64_t lost = 1;
    EXPECT_EQ(m_manager->GetStatus(3, &lost, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(m_manager->StopAcquisition(0), GC_ERR_SUCCESS);
}

}  // namespace
