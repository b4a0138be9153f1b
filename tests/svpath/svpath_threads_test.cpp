// SVPATH used as the receive manager uses it: buffers queued on one thread, images taken
// on another, frames arriving on a third.
#include <atomic>
#include <thread>

#include "tests/svpath/SvpathFixture.h"

namespace svpathtest {
namespace {

class SvpathThreadsTest : public CSvpathTest {};

TEST_F(SvpathThreadsTest, WaitingGetImageWakesWhenABlockCompletesOnAnotherThread) {
    void* stream = OpenStream();
    std::vector<uint8_t> buffer(1000);
    SVPATHPutBuffer(stream, buffer.data(), 1000);
    const gvspframes::CBlock block = MakeBlock(1, 100, 10);
    std::thread receiver([&] { FeedAll(block.All()); });
    void* address = nullptr;
    uint32_t status = 0;
    SVPATH_BLOCK_INFO info;
    EXPECT_EQ(SVPATHGetImage(stream, 10000, &address, &status, &info), 1);
    receiver.join();
    EXPECT_EQ(address, buffer.data());
    EXPECT_EQ(buffer, block.Image());
}

TEST_F(SvpathThreadsTest, BuffersCirculateBetweenAReceiverAWaiterAndAQueuer) {
    void* stream = OpenStream();
    constexpr int kBuffers = 4;
    constexpr int kBlocks = 60;
    std::vector<std::vector<uint8_t>> buffers(kBuffers, std::vector<uint8_t>(1000));
    for (auto& buffer : buffers) {
        ASSERT_EQ(SVPATHPutBuffer(stream, buffer.data(), 1000), 1);
    }
    std::atomic<int> freed{kBuffers};  // buffers the engine may fill
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        for (uint16_t id = 1; id <= kBlocks; ++id) {
            while (freed.load() == 0 && !done.load()) {
                std::this_thread::yield();
            }
            --freed;
            FeedAll(MakeBlock(id, 100, 10).All());
        }
    });
    int delivered = 0;
    std::vector<void*> toQueue;
    std::mutex queueLock;
    std::thread queuer([&] {
        while (!done.load()) {
            void* buffer = nullptr;
            {
                std::lock_guard<std::mutex> guard(queueLock);
                if (!toQueue.empty()) {
                    buffer = toQueue.back();
                    toQueue.pop_back();
                }
            }
            if (buffer == nullptr) {
                std::this_thread::yield();
                continue;
            }
            EXPECT_EQ(SVPATHFreeBuffer(stream, buffer), 1);
            ++freed;
        }
    });
    while (delivered < kBlocks) {
        void* address = nullptr;
        uint32_t status = 0;
        SVPATH_BLOCK_INFO info;
        ASSERT_EQ(SVPATHGetImage(stream, 10000, &address, &status, &info), 1);
        ++delivered;
        EXPECT_EQ(info.BlockId(), static_cast<uint32_t>(delivered));
        EXPECT_EQ(status, svpath::kBlockComplete);
        std::lock_guard<std::mutex> guard(queueLock);
        toQueue.push_back(address);
    }
    done = true;
    receiver.join();
    queuer.join();
    SVPATH_STREAM_STATS stats;
    ASSERT_EQ(SVPATHGetStatistics(stream, &stats), 1);
    EXPECT_EQ(stats.imagesDelivered.Get(), static_cast<uint32_t>(kBlocks));
    EXPECT_EQ(stats.blocksLostNoBuffer.Get(), 0u);
}

TEST_F(SvpathThreadsTest, LastErrorsOfTwoThreadsDoNotMix) {
    void* stream = OpenStream();
    std::vector<uint8_t> buffer(1000);
    std::atomic<int> step{0};
    std::atomic<uint32_t> seenByFailing{99};
    std::thread failing([&] {
        SVPATHFreeBuffer(stream, buffer.data());  // error 9
        step = 1;
        while (step.load() != 2) {
            std::this_thread::yield();
        }
        seenByFailing = SVPATHGetLastError();
    });
    while (step.load() != 1) {
        std::this_thread::yield();
    }
    EXPECT_EQ(SVPATHIsDriverInstalled(), 1);
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_NONE);
    step = 2;
    failing.join();
    EXPECT_EQ(seenByFailing.load(), SVPATH_ERROR_FREE_REFUSED);
    uint32_t fresh = 99;
    std::thread newcomer([&] { fresh = SVPATHGetLastError(); });
    newcomer.join();
    EXPECT_EQ(fresh, SVPATH_ERROR_NONE) << "a thread without a call has code 0";
}

}  // namespace
}  // namespace svpathtest
