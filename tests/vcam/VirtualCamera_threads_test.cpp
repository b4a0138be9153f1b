// The running camera on loopback: GVCP over UDP, streaming in every pixel format, resends,
// the fault injector, the test packet, events with acknowledges, heartbeat expiry.
#include "tools/vcam/VirtualCamera.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/vcam/LoopbackRig.h"
#include "tools/vcam/CameraRegisters.h"
#include "tools/vcam/FramePattern.h"

namespace {

using namespace vcamtest;
namespace bs = gvcp::bootstrap;
namespace reg = vcam::reg;

vcam::CAMERA_CONFIG LoopbackConfig() {
    vcam::CAMERA_CONFIG config;
    config.ip = kLoopback;
    config.subnetMask = 0xFF000000;
    config.gvcpPort = 0;
    config.width = 64;
    config.height = 24;
    config.fps = 0;
    return config;
}

class CameraRig {
public:
    explicit CameraRig(const vcam::CAMERA_CONFIG& config) : camera(config) {
        std::string error;
        started = camera.Start(error);
        EXPECT_TRUE(started) << error;
        host = std::make_unique<CUdpClient>(camera.GvcpPort());
    }

    // Control, and the stream channel pointed at the receiver.
    void OpenStream(uint32_t packetSize, uint32_t mode, uint32_t frames) {
        ASSERT_EQ(host->TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
        ASSERT_EQ(host->WriteReg({{bs::SCDA(0), kLoopback},
                                  {bs::SCP(0), stream.Port()},
                                  {bs::SCPS(0), packetSize},
                                  {reg::ACQUISITION_MODE, mode},
                                  {reg::ACQUISITION_FRAME_COUNT, frames}})
                      .status,
                  gvcp::GEV_STATUS_SUCCESS);
    }

    ACK Start() { return host->WriteReg({{reg::ACQUISITION_START, 1}}); }

    vcam::CVirtualCamera camera;
    bool started = false;
    std::unique_ptr<CUdpClient> host;
    CReceiver stream;
};

TEST(VirtualCamera, DiscoveryAndRegistersOverUdp) {
    vcam::CAMERA_CONFIG config = LoopbackConfig();
    config.serial = "LOOP-1";
    CameraRig rig(config);
    const ACK discovery = rig.host->Discovery();
    ASSERT_TRUE(discovery.answered);
    EXPECT_EQ(discovery.answer, gvcp::GVCP_DISCOVERY_ACK);
    gvcp::DISCOVERY_ACK record;
    ASSERT_TRUE(gvcp::DecodeRecord(discovery.payload.data(), discovery.payload.size(), record));
    EXPECT_EQ(gvcp::GetText(record.serialNumber, 16), "LOOP-1");
    EXPECT_EQ(record.currentIp.Get(), kLoopback);

    EXPECT_EQ(rig.host->WriteReg({{bs::MCTT, 77}}).status, gvcp::GEV_STATUS_ACCESS_DENIED);
    ASSERT_EQ(rig.host->TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(rig.host->WriteReg({{bs::MCTT, 77}}).status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(rig.host->ReadReg({bs::MCTT}).Word(0), 77u);
    // The primary application is known by its address and port.
    EXPECT_EQ(rig.host->ReadReg({bs::PRIMARY_APPLICATION_PORT}).Word(0), rig.host->LocalPort());
    // The stream and message channels report their source ports.
    const ACK ports = rig.host->ReadReg({bs::SCSP(0), bs::MCSP});
    EXPECT_NE(ports.Word(0), 0u);
    EXPECT_NE(ports.Word(1), 0u);
}

struct FORMAT_CASE {
    uint32_t pixelFormat;
    uint32_t packetSize;
};

class StreamFormatTest : public ::testing::TestWithParam<FORMAT_CASE> {};

TEST_P(StreamFormatTest, BlocksCarryTheFramePattern) {
    vcam::CAMERA_CONFIG config = LoopbackConfig();
    config.pixelFormat = GetParam().pixelFormat;
    CameraRig rig(config);
    rig.OpenStream(GetParam().packetSize, 2, 3);
    ASSERT_EQ(rig.Start().status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_TRUE(rig.stream.ReceiveUntil([&] { return rig.stream.CompleteBlocks() == 3; }));

    const vcam::FRAME_FORMAT format{64, 24, 0, 0, GetParam().pixelFormat};
    const size_t share = GetParam().packetSize - 36;
    for (uint64_t frame = 0; frame < 3; ++frame) {
        const RECEIVED_BLOCK& block = rig.stream.blocks.at(vcam::BlockIdForFrame(frame));
        gvsp::LEADER_FIELDS leader;
        const auto& first = block.packets.at(0);
        ASSERT_TRUE(gvsp::ReadLeader(first.data(), first.size(), leader));
        EXPECT_EQ(leader.pixelFormat, GetParam().pixelFormat);
        EXPECT_EQ(leader.sizeX, 64u);
        EXPECT_EQ(leader.sizeY, 24u);
        const std::vector<uint8_t> expected = vcam::GenerateFrame(format, frame);
        EXPECT_EQ(block.trailerId, (expected.size() + share - 1) / share + 1);
        // Every payload packet but the last is full: from the IP header on, the packet size.
        if (expected.size() > share) {
            EXPECT_EQ(block.packets.at(1).size() + 28, GetParam().packetSize);
        }
        EXPECT_EQ(block.Image(), expected) << "frame " << frame;
    }
    // Frames differ from each other.
    EXPECT_NE(rig.stream.blocks.at(1).Image(), rig.stream.blocks.at(2).Image());
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamFormatTest,
                         ::testing::Values(FORMAT_CASE{gvsp::PIX_MONO8, 576},
                                           FORMAT_CASE{gvsp::PIX_MONO12_PACKED, 600},
                                           FORMAT_CASE{gvsp::PIX_MONO16, 1500},
                                           FORMAT_CASE{gvsp::PIX_BAYRG8, 576},
                                           FORMAT_CASE{gvsp::PIX_BAYGR12, 1000},
                                           FORMAT_CASE{gvsp::PIX_RGB8_PACKED, 1500},
                                           FORMAT_CASE{gvsp::PIX_YUV422_PACKED, 9000}));

TEST(VirtualCamera, ResendComesFromTheHistory) {
    CameraRig rig(LoopbackConfig());
    rig.OpenStream(576, 1, 1);
    ASSERT_EQ(rig.Start().status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_TRUE(rig.stream.ReceiveUntil([&] { return rig.stream.CompleteBlocks() == 1; }));
    const RECEIVED_BLOCK original = rig.stream.blocks.at(1);
    rig.stream.blocks.clear();
    rig.stream.datagrams.clear();

    uint8_t buffer[gvcp::kMaxDatagram];
    size_t n = gvcp::EncodePacketResendCmd(buffer, sizeof(buffer), 100, 0, 1, 2, 4);
    EXPECT_FALSE(rig.host->Raw(buffer, n).answered);
    ASSERT_TRUE(rig.stream.ReceiveUntil([&] { return rig.stream.datagrams.size() == 3; }));
    for (uint32_t id = 2; id <= 4; ++id) {
        EXPECT_EQ(rig.stream.blocks.at(1).packets.at(id), original.packets.at(id));
    }
    // A block that was never sent, and ids past the end of the block, bring nothing.
    n = gvcp::EncodePacketResendCmd(buffer, sizeof(buffer), 101, 0, 9, 1, 1);
    rig.host->Raw(buffer, n);
    n = gvcp::EncodePacketResendCmd(buffer, sizeof(buffer), 102, 0, 1, 1000, 2000);
    rig.host->Raw(buffer, n);
    rig.stream.Drain(150);
    EXPECT_EQ(rig.stream.datagrams.size(), 3u);
    EXPECT_EQ(rig.camera.StreamStats().resentPackets, 3u);
    EXPECT_EQ(rig.camera.StreamStats().unavailablePackets, 1u + 1001u);
    EXPECT_EQ(rig.camera.StreamStats().resendRequests, 3u);
}

// A receiver that fell behind (its receive ring full) asks for blocks long after they went
// out: a block forty frames back is still held.
TEST(VirtualCamera, ResendReachesFarBackIntoTheHistory) {
    constexpr uint32_t kBlocks = 40;
    CameraRig rig(LoopbackConfig());
    rig.OpenStream(576, 2, kBlocks);
    ASSERT_EQ(rig.Start().status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_TRUE(rig.stream.ReceiveUntil([&] {
        return rig.camera.StreamStats().blocks == kBlocks &&
               !rig.camera.Device().AcquisitionActive();
    }));
    rig.stream.Drain(50);
    rig.stream.datagrams.clear();
    uint8_t buffer[gvcp::kMaxDatagram];
    const size_t n = gvcp::EncodePacketResendCmd(buffer, sizeof(buffer), 100, 0, 1, 1, 2);
    rig.host->Raw(buffer, n);
    ASSERT_TRUE(rig.stream.ReceiveUntil([&] { return rig.stream.datagrams.size() == 2; }));
    EXPECT_EQ(rig.camera.StreamStats().resentPackets, 2u);
    EXPECT_EQ(rig.camera.StreamStats().unavailablePackets, 0u);
}

constexpr uint32_t kLossyWidth = 256;
constexpr uint32_t kLossyHeight = 64;
constexpr uint16_t kLossyBlocks = 4;

// Four blocks sent through the fault injector with the given seed, all received.
std::unique_ptr<CameraRig> LossyRun(uint64_t seed) {
    vcam::CAMERA_CONFIG config = LoopbackConfig();
    config.width = kLossyWidth;
    config.height = kLossyHeight;
    config.lossPermille = 200;
    config.duplicatePermille = 50;
    config.reorderPermille = 50;
    config.seed = seed;
    auto rig = std::make_unique<CameraRig>(config);
    rig->OpenStream(576, 2, kLossyBlocks);
    EXPECT_EQ(rig->Start().status, gvcp::GEV_STATUS_SUCCESS);
    // Wait for the acquisition to end, then for the last packets.
    EXPECT_TRUE(rig->stream.ReceiveUntil([&] {
        return rig->camera.StreamStats().blocks == kLossyBlocks &&
               !rig->camera.Device().AcquisitionActive();
    }));
    rig->stream.Drain(100);
    return rig;
}

// (block, packet) of everything received.
std::set<std::pair<uint16_t, uint32_t>> Received(const CameraRig& rig) {
    std::set<std::pair<uint16_t, uint32_t>> received;
    for (const auto& [id, block] : rig.stream.blocks) {
        for (const auto& [packetId, packet] : block.packets) {
            received.insert({id, packetId});
        }
    }
    return received;
}

TEST(VirtualCamera, InjectedLossIsReproducibleAndRecoverable) {
    const auto first = LossyRun(42);
    const auto second = LossyRun(42);
    const auto other = LossyRun(43);
    EXPECT_EQ(Received(*first), Received(*second));
    EXPECT_NE(Received(*first), Received(*other));
    const vcam::STREAMER_STATS stats = second->camera.StreamStats();
    EXPECT_GT(stats.injector.dropped, 0u);
    EXPECT_GT(stats.injector.duplicated, 0u);
    EXPECT_GT(stats.injector.reordered, 0u);
    EXPECT_GT(second->stream.duplicates, 0u);

    // Ask again for everything missing: every block completes with the right bytes.
    CameraRig& r = *second;
    const size_t share = 576 - 36;
    const vcam::FRAME_FORMAT format{kLossyWidth, kLossyHeight, 0, 0, gvsp::PIX_MONO8};
    const uint32_t lastId =
        static_cast<uint32_t>((kLossyWidth * kLossyHeight + share - 1) / share + 1);
    uint16_t reqId = 500;
    for (uint16_t blockId = 1; blockId <= kLossyBlocks; ++blockId) {
        for (uint32_t id = 0; id <= lastId; ++id) {
            if (!r.stream.blocks[blockId].packets.count(id)) {
                uint8_t buffer[gvcp::kMaxDatagram];
                const size_t n = gvcp::EncodePacketResendCmd(buffer, sizeof(buffer), reqId++, 0,
                                                             blockId, id, id);
                r.host->Raw(buffer, n);
            }
        }
    }
    ASSERT_TRUE(r.stream.ReceiveUntil([&] { return r.stream.CompleteBlocks() == kLossyBlocks; }));
    for (uint16_t blockId = 1; blockId <= kLossyBlocks; ++blockId) {
        EXPECT_EQ(r.stream.blocks[blockId].Image(), vcam::GenerateFrame(format, blockId - 1u));
    }
}

TEST(VirtualCamera, TestPacketHasTheConfiguredSize) {
    CameraRig rig(LoopbackConfig());
    rig.OpenStream(1500, 0, 1);
    ASSERT_EQ(rig.host
                  ->WriteReg({{bs::SCPS(0),
                               gvcp::SCPS_FIRE_TEST_PACKET | gvcp::SCPS_DO_NOT_FRAGMENT | 1400}})
                  .status,
              gvcp::GEV_STATUS_SUCCESS);
    ASSERT_TRUE(rig.stream.ReceiveUntil([&] { return !rig.stream.datagrams.empty(); }));
    // The datagram fills a 1400-byte IP packet; with the Ethernet header the host counts 1414.
    EXPECT_EQ(rig.stream.datagrams[0].size(), 1400u - 28u);
    // It comes from the stream channel's source port and is no image packet.
    EXPECT_EQ(rig.stream.sources[0].port, rig.host->ReadReg({bs::SCSP(0)}).Word(0));
    EXPECT_TRUE(rig.stream.blocks.empty());
    rig.stream.Drain(100);
    EXPECT_EQ(rig.stream.datagrams.size(), 1u);
}

TEST(VirtualCamera, ContinuousAcquisitionStopsOnCommand) {
    vcam::CAMERA_CONFIG config = LoopbackConfig();
    config.fps = 200;
    CameraRig rig(config);
    rig.OpenStream(1500, 0, 1);
    ASSERT_EQ(rig.Start().status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(rig.host->ReadReg({reg::ACQUISITION_STATUS}).Word(0), 1u);
    EXPECT_EQ(rig.host->WriteReg({{reg::WIDTH, 32}}).status, gvcp::GEV_STATUS_WRITE_PROTECT);
    ASSERT_TRUE(rig.stream.ReceiveUntil([&] { return rig.stream.CompleteBlocks() >= 3; }));
    ASSERT_EQ(rig.host->WriteReg({{reg::ACQUISITION_STOP, 1}}).status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_TRUE(
        rig.stream.ReceiveUntil([&] { return !rig.camera.Device().AcquisitionActive(); }, 2000));
    const uint64_t blocks = rig.camera.StreamStats().blocks;
    rig.stream.Drain(100);
    EXPECT_EQ(rig.camera.StreamStats().blocks, blocks);
    EXPECT_EQ(rig.host->WriteReg({{reg::WIDTH, 32}}).status, gvcp::GEV_STATUS_SUCCESS);
}

TEST(VirtualCamera, EventsAreSentAgainUntilAcknowledged) {
    CameraRig rig(LoopbackConfig());
    CReceiver messages;
    ASSERT_EQ(rig.host->TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(rig.host
                  ->WriteReg({{bs::MCDA, kLoopback},
                              {bs::MCTT, 30},
                              {bs::MCRC, 2},
                              {bs::MCP, messages.Port()},
                              {reg::EVENT_TEST_GENERATE, 1}})
                  .status,
              gvcp::GEV_STATUS_SUCCESS);
    // Not acknowledged: the first send and two retries, all with the same id, then no more.
    ASSERT_TRUE(messages.ReceiveUntil([&] { return messages.datagrams.size() == 3; }));
    messages.Drain(150);
    ASSERT_EQ(messages.datagrams.size(), 3u);
    gvcp::COMMAND_VIEW event;
    ASSERT_TRUE(
        gvcp::DecodeCommand(messages.datagrams[0].data(), messages.datagrams[0].size(), event));
    EXPECT_EQ(event.command, gvcp::GVCP_EVENT_CMD);
    EXPECT_TRUE(event.AckRequired());
    ASSERT_EQ(event.payloadSize, 16u);
    EXPECT_EQ(wire::LoadBE16(event.payload + 2), reg::kTestEventId);
    EXPECT_EQ(messages.datagrams[2], messages.datagrams[0]);
    EXPECT_EQ(messages.sources[0].port, rig.host->ReadReg({bs::MCSP}).Word(0));

    // With data, acknowledged at once: sent once.
    messages.datagrams.clear();
    ASSERT_EQ(rig.host->WriteReg({{reg::EVENT_DATA_TEST_GENERATE, 1}}).status,
              gvcp::GEV_STATUS_SUCCESS);
    ASSERT_TRUE(messages.ReceiveUntil([&] { return messages.datagrams.size() == 1; }));
    ASSERT_TRUE(
        gvcp::DecodeCommand(messages.datagrams[0].data(), messages.datagrams[0].size(), event));
    EXPECT_EQ(event.command, gvcp::GVCP_EVENTDATA_CMD);
    EXPECT_EQ(event.payloadSize, 16u + 16u);
    // A wrong acknowledge code does not count; the right one does.
    uint8_t ack[8];
    gvcp::EncodeEmptyAck(ack, sizeof(ack), 0, gvcp::GVCP_EVENT_ACK, event.reqId);
    messages.Socket().SendTo(ack, sizeof(ack), kLoopback, messages.sources[0].port);
    gvcp::EncodeEmptyAck(ack, sizeof(ack), 0, gvcp::GVCP_EVENTDATA_ACK, event.reqId);
    messages.Socket().SendTo(ack, sizeof(ack), kLoopback, messages.sources[0].port);
    ASSERT_TRUE(
        messages.ReceiveUntil([&] { return rig.camera.MessageStats().acknowledged == 1; }, 2000));
    messages.Drain(100);
    EXPECT_LE(messages.datagrams.size(), 2u);
    EXPECT_EQ(rig.camera.MessageStats().unacknowledged, 1u);
}

TEST(VirtualCamera, FrameEventsWhenSwitchedOn) {
    CameraRig rig(LoopbackConfig());
    CReceiver messages;
    rig.OpenStream(1500, 2, 2);
    ASSERT_EQ(rig.host
                  ->WriteReg({{bs::MCDA, kLoopback},
                              {bs::MCRC, 0},
                              {bs::MCP, messages.Port()},
                              {reg::EVENT_NOTIFICATION + 4 * 2, 1}})
                  .status,
              gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(rig.Start().status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_TRUE(messages.ReceiveUntil([&] { return messages.datagrams.size() == 2; }));
    std::set<uint16_t> blockIds;
    for (const auto& datagram : messages.datagrams) {
        gvcp::COMMAND_VIEW event;
        ASSERT_TRUE(gvcp::DecodeCommand(datagram.data(), datagram.size(), event));
        EXPECT_EQ(wire::LoadBE16(event.payload + 2), reg::kEventIds[2]);
        blockIds.insert(wire::LoadBE16(event.payload + 6));
    }
    EXPECT_EQ(blockIds, (std::set<uint16_t>{1, 2}));
}

TEST(VirtualCamera, HeartbeatExpiresOnTheInjectedClock) {
    platform::CManualClock clock;
    vcam::CAMERA_CONFIG config = LoopbackConfig();
    config.clock = &clock;
    CameraRig rig(config);
    CUdpClient other(rig.camera.GvcpPort());
    ASSERT_EQ(rig.host->TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(other.TakeControl().status, gvcp::GEV_STATUS_ACCESS_DENIED);
    clock.Advance(3001);
    // The server notices within one of its polling slices, with no command arriving.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (rig.camera.Device().HasPrimary() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(rig.camera.Device().HasPrimary());
    EXPECT_EQ(other.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
}

TEST(VirtualCamera, StopsAndRestartsCleanly) {
    vcam::CAMERA_CONFIG config = LoopbackConfig();
    config.fps = 0;
    for (int i = 0; i < 3; ++i) {
        CameraRig rig(config);
        rig.OpenStream(1500, 0, 1);
        ASSERT_EQ(rig.Start().status, gvcp::GEV_STATUS_SUCCESS);
        ASSERT_TRUE(rig.stream.ReceiveUntil([&] { return rig.stream.CompleteBlocks() >= 1; }));
        rig.camera.Stop();  // while streaming as fast as it can
        EXPECT_FALSE(rig.camera.Device().AcquisitionActive());
    }
}

TEST(VirtualCamera, StartFailsOnAnAddressThatIsNotLocal) {
    vcam::CAMERA_CONFIG config = LoopbackConfig();
    config.ip = 0xC0000201;  // 192.0.2.1, a documentation address
    vcam::CVirtualCamera camera(config);
    std::string error;
    EXPECT_FALSE(camera.Start(error));
    EXPECT_NE(error.find("192.0.2.1"), std::string::npos) << error;
}

}  // namespace
