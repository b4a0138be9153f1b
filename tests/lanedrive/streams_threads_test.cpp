// Streams on a Lanedrive adapter: the shared capture engine in the dedicated-NIC variant
// (newest free buffer first, first matching stream only), stream requests by handle,
// closing, refused configurations, resend requests through the transmit ring, and request
// ids per adapter.
#include <chrono>
#include <thread>

#include "drivers/svpathd/ResendPlanner.h"
#include "tests/lanedrive/LanedriveFixture.h"
#include "tests/svpathd/GvspFrames.h"

namespace lanedrivetest {
namespace {

constexpr uint32_t kPacketSize = 136;  // 100 image bytes per payload packet

struct PUT {
    OVERLAPPED overlapped;
    std::vector<uint8_t> buffer;
};
struct GET {
    OVERLAPPED overlapped;
    SVPATH_IMAGE_RESULT result{};
};

class CStreamTest : public CLanedriveTest {
protected:
    void SetUp() override {
        CLanedriveTest::SetUp();
        m_camera.hostMac = _MAC_ADDR_TAG{{kAdapterMac[0], kAdapterMac[1], kAdapterMac[2],
                                          kAdapterMac[3], kAdapterMac[4], kAdapterMac[5]}};
        m_camera.hostAddress = kHostIp;
        m_sync = Open();
        m_async = Open(kFileFlagOverlapped);
        m_port = CreateIoCompletionPort(m_async, kInvalidHandle, 0);
        ASSERT_EQ(Configure(m_sync, 256, 16), STATUS_SUCCESS);
    }
    void TearDown() override {
        CloseHandle(m_async);
        std::erase(m_handles, m_async);
        CloseHandle(m_port);
        CLanedriveTest::TearDown();
    }

    LD_STREAM_CONFIG Config(uint32_t frameSize = kPacketSize + 14) {
        const SVPATH_STREAM_CONFIG filter = gvspframes::StreamConfig(m_camera, kPacketSize);
        LD_STREAM_CONFIG config{};
        config.SetCameraAddress(filter.CameraAddress());
        config.SetPort(filter.Port());
        config.frameSize.Set(frameSize);
        std::memcpy(config.resendTemplate, filter.resendTemplate, 62);
        config.imageTime.Set(10000);
        config.resendWindow.Set(200);
        config.resendEnable = 1;
        return config;
    }

    NTSTATUS OpenStream(const LD_STREAM_CONFIG& config, uint32_t* handle) {
        uint32_t bytes = 0;
        return Control(m_sync, LD_OPEN_STREAM, &config, sizeof config, handle, 4, &bytes);
    }

    PUT& Put(uint32_t stream, size_t size = 4096) {
        PUT& put = *m_puts.emplace_back(std::make_unique<PUT>());
        put.buffer.resize(size);
        EXPECT_EQ(Control(m_async, LD_PUT_BUFFER, &stream, 4, put.buffer.data(),
                          static_cast<uint32_t>(size), nullptr, &put.overlapped),
                  STATUS_PENDING);
        return put;
    }

    GET& Get(uint32_t stream) {
        GET& get = *m_gets.emplace_back(std::make_unique<GET>());
        const NTSTATUS status = Control(m_async, LD_GET_IMAGE, &stream, 4, &get.result,
                                        sizeof get.result, nullptr, &get.overlapped);
        EXPECT_TRUE(status == STATUS_PENDING || status == STATUS_SUCCESS);
        return get;
    }

    void SendBlock(const gvspframes::CBlock& block, uint32_t skip = 0) {
        for (const Frame& frame : block.All()) {
            if (skip != 0 && frame == block.Payload(skip)) {
                continue;
            }
            m_model->ReceiveFromWire(frame.data(), frame.size());
        }
        m_clock.Advance(11);  // past the moderation delay of the payload frames
        m_model->Tick();
        FlushDeferredCalls();
    }

    gvspframes::CBlock Block(uint16_t id) {
        return gvspframes::CBlock(m_camera, kPacketSize, id, gvspframes::MonoLeader(20, 10),
                                  gvspframes::Pattern(200, id));
    }

    gvspframes::CAMERA m_camera;
    HANDLE m_sync = kInvalidHandle;
    HANDLE m_async = kInvalidHandle;
    HANDLE m_port = kInvalidHandle;
    std::vector<std::unique_ptr<PUT>> m_puts;
    std::vector<std::unique_ptr<GET>> m_gets;
};

TEST_F(CStreamTest, ANewBlockFillsTheBufferQueuedLast) {
    uint32_t stream = 0;
    ASSERT_EQ(OpenStream(Config(), &stream), STATUS_SUCCESS);
    Put(stream);
    Put(stream);
    PUT& third = Put(stream);
    GET& get = Get(stream);
    SendBlock(Block(1));
    ASSERT_EQ(get.overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(get.result.userAddress.Get(), third.overlapped.bufferToken);
    EXPECT_EQ(get.result.status.Get(), svpath::kBlockComplete);
    const std::vector<uint8_t> image = gvspframes::Pattern(200, 1);
    EXPECT_EQ(0, std::memcmp(third.buffer.data(), image.data(), image.size()));
}

TEST_F(CStreamTest, OnlyTheFirstMatchingStreamGetsTheFrames) {
    uint32_t first = 0;
    uint32_t second = 0;
    ASSERT_EQ(OpenStream(Config(), &first), STATUS_SUCCESS);
    ASSERT_EQ(OpenStream(Config(), &second), STATUS_SUCCESS);
    EXPECT_NE(first, second);
    Put(first);
    Put(second);
    GET& getFirst = Get(first);
    GET& getSecond = Get(second);
    SendBlock(Block(1));
    EXPECT_EQ(getFirst.overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(getSecond.overlapped.status, STATUS_PENDING);
    // Once the first is closed, the second takes the camera's frames.
    ASSERT_EQ(Control(m_sync, LD_CLOSE_STREAM, &first, 4, nullptr, 0), STATUS_SUCCESS);
    SendBlock(Block(2));
    EXPECT_EQ(getSecond.overlapped.status, STATUS_SUCCESS);
}

TEST_F(CStreamTest, ClosingAStreamCancelsItsRequestsAndDropsItsFrames) {
    uint32_t stream = 0;
    ASSERT_EQ(OpenStream(Config(), &stream), STATUS_SUCCESS);
    PUT& put = Put(stream);
    GET& get = Get(stream);
    ASSERT_EQ(Control(m_sync, LD_CLOSE_STREAM, &stream, 4, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(put.overlapped.status, STATUS_CANCELLED);
    EXPECT_EQ(get.overlapped.status, STATUS_CANCELLED);
    const uint64_t dropped = m_driver->Adapter(0)->Diagnostics().framesDropped;
    SendBlock(Block(1));
    EXPECT_EQ(m_driver->Adapter(0)->Diagnostics().framesDropped, dropped + 4);
    uint8_t stats[129];
    EXPECT_EQ(Control(m_sync, LD_GET_STATS, &stream, 4, stats, sizeof stats),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Control(m_sync, LD_CLOSE_STREAM, &stream, 4, nullptr, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(CStreamTest, CancellingAGetImageLeavesTheStreamCapturing) {
    uint32_t stream = 0;
    ASSERT_EQ(OpenStream(Config(), &stream), STATUS_SUCCESS);
    Put(stream);
    GET& cancelled = Get(stream);
    ASSERT_TRUE(CancelIoEx(m_async, &cancelled.overlapped));
    EXPECT_EQ(cancelled.overlapped.status, STATUS_CANCELLED);
    GET& next = Get(stream);
    SendBlock(Block(1));
    EXPECT_EQ(next.overlapped.status, STATUS_SUCCESS);
}

TEST_F(CStreamTest, ARefusedConfigurationLeavesNoStreamBehind) {
    uint32_t stream = 0;
    EXPECT_EQ(OpenStream(Config(50), &stream), STATUS_INVALID_PARAMETER);
    uint8_t shortConfig[90] = {};
    uint32_t bytes = 0;
    EXPECT_EQ(Control(m_sync, LD_OPEN_STREAM, shortConfig, sizeof shortConfig, &stream, 4, &bytes),
              STATUS_INVALID_PARAMETER);
    const LD_STREAM_CONFIG config = Config();
    EXPECT_EQ(Control(m_sync, LD_OPEN_STREAM, &config, sizeof config, &stream, 3, &bytes),
              STATUS_BUFFER_TOO_SMALL);
    // The camera's frames reach the stream that did open.
    ASSERT_EQ(OpenStream(Config(), &stream), STATUS_SUCCESS);
    Put(stream);
    GET& get = Get(stream);
    SendBlock(Block(1));
    EXPECT_EQ(get.overlapped.status, STATUS_SUCCESS);
}

TEST_F(CStreamTest, FreeBufferAndStatisticsGoByHandle) {
    uint32_t stream = 0;
    ASSERT_EQ(OpenStream(Config(), &stream), STATUS_SUCCESS);
    PUT& put = Put(stream);
    GET& get = Get(stream);
    SendBlock(Block(1));
    ASSERT_EQ(get.overlapped.status, STATUS_SUCCESS);
    uint32_t request[2] = {stream, 0};
    EXPECT_EQ(Control(m_sync, LD_FREE_BUFFER, request, 8, nullptr, 0), STATUS_INVALID_PARAMETER);
    request[1] = put.overlapped.bufferToken + 1;
    EXPECT_EQ(Control(m_sync, LD_FREE_BUFFER, request, 8, nullptr, 0), STATUS_UNSUCCESSFUL);
    request[1] = put.overlapped.bufferToken;
    EXPECT_EQ(Control(m_sync, LD_FREE_BUFFER, request, 4, nullptr, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Control(m_sync, LD_FREE_BUFFER, request, 8, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(Control(m_sync, LD_FREE_BUFFER, request, 8, nullptr, 0), STATUS_UNSUCCESSFUL);
    SVPATH_STREAM_STATS stats{};
    uint32_t bytes = 0;
    ASSERT_EQ(Control(m_sync, LD_GET_STATS, &stream, 4, &stats, sizeof stats, &bytes),
              STATUS_SUCCESS);
    EXPECT_EQ(bytes, 129u);
    EXPECT_EQ(stats.imagesDelivered.Get(), 1u);
    EXPECT_EQ(stats.packetsReceived.Get(), 4u);
}

TEST_F(CStreamTest, MissingPacketsAreRequestedThroughTheTransmitRing) {
    uint32_t stream = 0;
    ASSERT_EQ(OpenStream(Config(), &stream), STATUS_SUCCESS);
    uint32_t camera = m_camera.address;
    uint16_t id = 0;
    uint32_t bytes = 0;
    ASSERT_EQ(Control(m_sync, LD_NEXT_REQ_ID, &camera, 4, &id, 2, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(id, 1);
    Put(stream);
    SendBlock(Block(7), 1);  // packet 1 of 2 missing; the trailer shows it
    // A gap at the block's end is asked for once the reorder window after the trailer has
    // passed; the engine's timer thread sends it, so wait (bounded) for the frame to leave.
    m_clock.Advance(svpathd::RESEND_POLICY{}.reorderWindowMs);
    std::vector<Frame> sent;
    for (int i = 0; i < 2000 && sent.empty(); ++i) {
        FlushDeferredCalls();
        m_model->Tick();
        sent = m_wire.Frames();
        if (sent.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_FALSE(sent.empty());
    const gvspframes::RESEND resend = gvspframes::DecodeResend(sent.back());
    EXPECT_EQ(resend.requestId, 2);  // one sequence with the library's own commands
    EXPECT_EQ(resend.blockId, 7);
    EXPECT_EQ(resend.first, 1u);
    EXPECT_EQ(resend.last, 1u);
    EXPECT_EQ(sent.back().size(), 62u);
}

TEST_F(CStreamTest, RequestIdsArePerAdapter) {
    nicmodel::CNicModel other(kAdapterMac, size_t{4} << 20);
    ASSERT_EQ(m_driver->AddDevice(other), 1);
    const HANDLE second = CreateFile(laneif::DeviceName(1), 0);
    uint32_t camera = m_camera.address;
    uint16_t id = 0;
    for (uint16_t expected : {1, 2, 3}) {
        ASSERT_EQ(Control(m_sync, LD_NEXT_REQ_ID, &camera, 4, &id, 2), STATUS_SUCCESS);
        EXPECT_EQ(id, expected);
    }
    ASSERT_EQ(Control(second, LD_NEXT_REQ_ID, &camera, 4, &id, 2), STATUS_SUCCESS);
    EXPECT_EQ(id, 1);
    CloseHandle(second);
    m_driver->RemoveDevice(1);
}

}  // namespace
}  // namespace lanedrivetest
