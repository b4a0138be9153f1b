// The SVPATH functions: their results, last-error codes and completion handling.
#include <atomic>

#include "tests/svpath/SvpathFixture.h"

namespace svpathtest {
namespace {

TEST(SvpathWithoutDriverTest, EverythingFailsAsNotInstalled) {
    EXPECT_EQ(SVPATHIsDriverInstalled(), 0);
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_NO_DRIVER);
    gvspframes::CAMERA camera;
    const SVPATH_STREAM_CONFIG config = gvspframes::StreamConfig(camera, 1500);
    void* stream = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(SVPATHOpenStream(&config, &stream), 0);
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_NO_DRIVER);
    EXPECT_EQ(stream, reinterpret_cast<void*>(0x1234)) << "left alone on failure";
    EXPECT_EQ(SVPATHGetNextReqId(camera.address), 0u);
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_NO_DRIVER) << "GetNextReqId keeps the code";
}

class SvpathTest : public CSvpathTest {};

TEST_F(SvpathTest, DriverIsInstalledWhileItsDeviceExists) {
    EXPECT_EQ(SVPATHIsDriverInstalled(), 1);
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_NONE);
}

TEST_F(SvpathTest, RefusedConfigurationLeavesTheStreamPointerAlone) {
    SVPATH_STREAM_CONFIG config = gvspframes::StreamConfig(m_camera, kPacketSize);
    config.frameSize.Set(50);
    void* stream = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(SVPATHOpenStream(&config, &stream), 0);
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_CONFIG_REFUSED);
    EXPECT_EQ(stream, reinterpret_cast<void*>(0x1234));
}

TEST_F(SvpathTest, BuffersCycleThroughPutGetAndFreeWithTheExactBytes) {
    void* stream = OpenStream();
    std::vector<std::vector<uint8_t>> buffers(3, std::vector<uint8_t>(1000));
    for (auto& buffer : buffers) {
        ASSERT_EQ(SVPATHPutBuffer(stream, buffer.data(), 1000), 1);
    }
    for (uint16_t id = 1; id <= 7; ++id) {
        const gvspframes::CBlock block = MakeBlock(id, 100, 10);
        FeedAll(block.All());
        void* address = nullptr;
        uint32_t status = 99;
        SVPATH_BLOCK_INFO info;
        ASSERT_EQ(SVPATHGetImage(stream, 0, &address, &status, &info), 1) << id;
        EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_NONE);
        EXPECT_EQ(address, buffers[(id - 1) % 3].data()) << "the address as handed over";
        EXPECT_EQ(status, svpath::kBlockComplete);
        EXPECT_EQ(info.BlockId(), id);
        EXPECT_EQ(std::memcmp(address, block.Image().data(), 1000), 0);
        ASSERT_EQ(SVPATHFreeBuffer(stream, address), 1);
    }
    SVPATH_STREAM_STATS stats;
    ASSERT_EQ(SVPATHGetStatistics(stream, &stats), 1);
    EXPECT_EQ(stats.imagesDelivered.Get(), 7u);
    EXPECT_EQ(stats.packetsReceived.Get(), 7u * 12u);
}

TEST_F(SvpathTest, TimedOutRequestIsReusedByTheNextCall) {
    SetLogMask(svpathd::kLogLife);
    testsupport::CTraceCapture trace;
    void* stream = OpenStream();
    std::vector<uint8_t> buffer(1000);
    SVPATHPutBuffer(stream, buffer.data(), 1000);
    void* address = nullptr;
    uint32_t status = 0;
    SVPATH_BLOCK_INFO info;
    EXPECT_EQ(SVPATHGetImage(stream, 0, &address, &status, &info), 0);
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_TIMEOUT);
    FeedAll(MakeBlock(1, 100, 10).All());
    EXPECT_EQ(SVPATHGetImage(stream, 0, &address, &status, &info), 1);
    EXPECT_EQ(address, buffer.data());
    size_t queued = 0;
    for (const std::string& line : trace.Lines()) {
        queued += line.find("Inserted to GetImageList") != std::string::npos;
    }
    EXPECT_EQ(queued, 1u) << "one get-image request, not two";
}

// With a notify routine a caller learns of each filled buffer from the engine's completion of
// the pending get-image request, and takes it with timeout 0; nothing else is told.
TEST_F(SvpathTest, NotifyRoutineTellsOfEachFilledBufferUntilRemoved) {
    void* stream = OpenStream();
    std::vector<std::vector<uint8_t>> buffers(2, std::vector<uint8_t>(1000));
    for (auto& buffer : buffers) {
        ASSERT_EQ(SVPATHPutBuffer(stream, buffer.data(), 1000), 1);
    }
    std::atomic<int> notices{0};
    ASSERT_EQ(
        SVPATHSetImageNotify(
            stream, [](void* context) { ++*static_cast<std::atomic<int>*>(context); }, &notices),
        1);
    EXPECT_EQ(SVPATHSetImageNotify(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_NO_COMPLETION_QUEUE);

    void* address = nullptr;
    uint32_t status = 0;
    SVPATH_BLOCK_INFO info;
    EXPECT_EQ(SVPATHGetImage(stream, 0, &address, &status, &info), 0) << "arms the request";
    EXPECT_EQ(notices.load(), 0);
    FeedAll(MakeBlock(1, 100, 10).All());
    EXPECT_EQ(notices.load(), 1) << "told by the block's completion";
    ASSERT_EQ(SVPATHGetImage(stream, 0, &address, &status, &info), 1);
    EXPECT_EQ(info.BlockId(), 1u);
    EXPECT_EQ(SVPATHGetImage(stream, 0, &address, &status, &info), 0) << "armed again";
    EXPECT_EQ(notices.load(), 1);

    FeedAll(MakeBlock(2, 100, 10).All());
    EXPECT_EQ(notices.load(), 2);
    ASSERT_EQ(SVPATHSetImageNotify(stream, nullptr, nullptr), 1);
    ASSERT_EQ(SVPATHGetImage(stream, 0, &address, &status, &info), 1);
    EXPECT_EQ(info.BlockId(), 2u);
    EXPECT_EQ(SVPATHGetImage(stream, 0, &address, &status, &info), 0);
    ASSERT_EQ(SVPATHFreeBuffer(stream, buffers[0].data()), 1);
    FeedAll(MakeBlock(3, 100, 10).All());
    EXPECT_EQ(notices.load(), 2) << "removed";
    EXPECT_EQ(SVPATHGetImage(stream, 0, &address, &status, &info), 1);
}

// A buffer put twice is known to the engine under two tokens: freeing it after a delivery
// finds the token the engine delivered, whichever put it came from.
TEST_F(SvpathTest, FreeOfABufferPutTwiceFindsTheDeliveredToken) {
    void* stream = OpenStream();
    std::vector<uint8_t> buffer(1000);
    ASSERT_EQ(SVPATHPutBuffer(stream, buffer.data(), 1000), 1);
    ASSERT_EQ(SVPATHPutBuffer(stream, buffer.data(), 1000), 1);
    for (uint16_t id = 1; id <= 3; ++id) {
        FeedAll(MakeBlock(id, 100, 10).All());
        void* address = nullptr;
        uint32_t status = 0;
        SVPATH_BLOCK_INFO info;
        ASSERT_EQ(SVPATHGetImage(stream, 0, &address, &status, &info), 1) << id;
        EXPECT_EQ(address, buffer.data());
        EXPECT_EQ(SVPATHFreeBuffer(stream, buffer.data()), 1) << id;
        EXPECT_EQ(SVPATHFreeBuffer(stream, buffer.data()), 0) << "delivered once, freed once";
        EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_FREE_REFUSED);
    }
}

TEST_F(SvpathTest, CancelledPutIsSwallowedWhileWaiting) {
    void* stream = OpenStream();
    std::vector<uint8_t> buffer(1000);
    ASSERT_EQ(SVPATHPutBuffer(stream, buffer.data(), 1000), 1);
    svpath::STREAM& internals = Internals(stream);
    ASSERT_TRUE(CancelIoEx(internals.device.Get(), &internals.records.front()->overlapped));
    void* address = nullptr;
    uint32_t status = 0;
    SVPATH_BLOCK_INFO info;
    EXPECT_EQ(SVPATHGetImage(stream, 0, &address, &status, &info), 0);
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_TIMEOUT) << "not a delivery, not a failure";
}

TEST_F(SvpathTest, FreeOfABufferNeverDeliveredIsRefusedAndPutTakesIt) {
    void* stream = OpenStream();
    std::vector<uint8_t> buffer(1000);
    EXPECT_EQ(SVPATHFreeBuffer(stream, buffer.data()), 0);
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_FREE_REFUSED);
    EXPECT_EQ(SVPATHPutBuffer(stream, buffer.data(), 1000), 1);
    EXPECT_EQ(SVPATHFreeBuffer(stream, buffer.data()), 0) << "held, not delivered";
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_FREE_REFUSED);
}

TEST_F(SvpathTest, EmptyBufferIsRefused) {
    void* stream = OpenStream();
    std::vector<uint8_t> buffer(1);
    EXPECT_EQ(SVPATHPutBuffer(stream, buffer.data(), 0), 0);
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_BUFFER_REFUSED);
}

TEST_F(SvpathTest, CancelledGetImageIsAFailureNotAnImage) {
    void* stream = OpenStream();
    void* address = reinterpret_cast<void*>(0x1);
    uint32_t status = 7;
    SVPATH_BLOCK_INFO info;
    EXPECT_EQ(SVPATHGetImage(stream, 0, &address, &status, &info), 0);
    svpath::STREAM& internals = Internals(stream);
    ASSERT_NE(internals.pendingGetImage, nullptr);
    ASSERT_TRUE(CancelIoEx(internals.device.Get(), &internals.pendingGetImage->overlapped));
    EXPECT_EQ(SVPATHGetImage(stream, 0, &address, &status, &info), 0);
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_GET_IMAGE);
    EXPECT_EQ(address, reinterpret_cast<void*>(0x1)) << "nothing reported";
}

TEST_F(SvpathTest, FailedWaitKeepsTheRecordThatTheEngineStillWritesInto) {
    void* stream = OpenStream();
    std::vector<uint8_t> buffer(1000);
    SVPATHPutBuffer(stream, buffer.data(), 1000);
    void* address = nullptr;
    uint32_t status = 0;
    SVPATH_BLOCK_INFO info;
    EXPECT_EQ(SVPATHGetImage(stream, 0, &address, &status, &info), 0);  // request pending
    svpath::STREAM& internals = Internals(stream);
    ASSERT_TRUE(internals.port.Reset());
    EXPECT_EQ(SVPATHGetImage(stream, 0, &address, &status, &info), 0);
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_GET_IMAGE);
    // The engine completes the pending request now: into a record that must still be there.
    FeedAll(MakeBlock(1, 100, 10).All());
    EXPECT_EQ(internals.pendingGetImage->overlapped.status, STATUS_SUCCESS);
}

TEST_F(SvpathTest, CloseEndsEveryRequestAndLetsTheBuffersGo) {
    void* stream = OpenStream();
    std::vector<uint8_t> a(1000);
    std::vector<uint8_t> b(1000);
    SVPATHPutBuffer(stream, a.data(), 1000);
    SVPATHPutBuffer(stream, b.data(), 1000);
    void* address = nullptr;
    uint32_t status = 0;
    SVPATH_BLOCK_INFO info;
    SVPATHGetImage(stream, 0, &address, &status, &info);
    EXPECT_EQ(LockedBufferCount(), 2u);
    CloseStream(stream);
    EXPECT_EQ(LockedBufferCount(), 0u);
    EXPECT_FALSE(Feed(MakeBlock(1, 100, 10).Leader())) << "the stream is gone";
}

TEST_F(SvpathTest, RequestIdsAreSharedWithTheEnginesResends) {
    EXPECT_EQ(SVPATHGetNextReqId(m_camera.address), 1u);
    EXPECT_EQ(SVPATHGetNextReqId(m_camera.address), 2u);
    EXPECT_EQ(SVPATHGetNextReqId(m_camera.address + 1), 1u);
    void* stream = OpenStream();
    std::vector<uint8_t> buffer(1000);
    SVPATHPutBuffer(stream, buffer.data(), 1000);
    const gvspframes::CBlock block = MakeBlock(1, 100, 10);
    Feed(block.Leader());
    Feed(block.Payload(2));
    Feed(MakeBlock(2, 100, 10).Leader());  // makes the loss of packet 1 certain
    const auto resends = TakeResends();
    ASSERT_EQ(resends.size(), 1u);
    EXPECT_EQ(resends[0].requestId, 3);
    EXPECT_EQ(SVPATHGetNextReqId(m_camera.address), 4u);
}

TEST_F(SvpathTest, StatisticsNeedAStreamAndARecord) {
    void* stream = OpenStream();
    EXPECT_EQ(SVPATHGetStatistics(stream, nullptr), 0);
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_STATISTICS);
    EXPECT_EQ(SVPATHGetStatistics(nullptr, nullptr), 0);
    SVPATH_STREAM_STATS stats;
    EXPECT_EQ(SVPATHGetStatistics(stream, &stats), 1);
    EXPECT_EQ(SVPATHGetLastError(), SVPATH_ERROR_NONE) << "a success clears the code";
}

}  // namespace
}  // namespace svpathtest
