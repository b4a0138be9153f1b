// The unprivileged frame source: UDP sockets on the streams' ports read with recvmmsg, the
// frames' headers rebuilt, feeding the same engine; chosen by itself when the process may not
// open packet sockets.
#include "drivers/svpathd/edge/SvpathEngine.h"
#include "drivers/svpathd/edge/UdpFrameSource.h"
#include "tests/svpathd/GvspFrames.h"
#include "tests/svpathd/edge_rig.h"

namespace {

using namespace edgetest;
using gvspframes::Frame;
using testsupport::CVethLink;

using UdpSourceTest = CEdgeLinkTest;

// Keeps the frames a source hands over.
class CFrameList : public svpathd::IFrameSink {
public:
    svpathd::FRAME_OUTLOOK OnFrames(const svpathd::FRAME_SPAN* batch, size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            frames.emplace_back(batch[i].data, batch[i].data + batch[i].length);
        }
        return {};
    }
    std::vector<Frame> frames;
};

TEST_F(UdpSourceTest, FramesCarryRebuiltHeadersAroundTheExactDatagram) {
    int error = 0;
    std::unique_ptr<svpathd::CUdpFrameSource> source =
        svpathd::CUdpFrameSource::Open(m_hostAdapter, &error);
    ASSERT_TRUE(source) << std::strerror(error);
    source->SetTargets({{m_camera.address, m_camera.hostPort}});
    ASSERT_EQ(source->Ports(), std::vector<uint16_t>{m_camera.hostPort});

    const gvspframes::CBlock block = Block(3);
    const std::vector<Frame> sent = block.All();
    for (const Frame& frame : sent) {
        ASSERT_TRUE(SendDatagram(*m_cameraSocket, frame, kStreamPort));
    }
    CFrameList received;
    ASSERT_TRUE(WaitUntil(
        [&] {
            source->Receive(50, received);
            return received.frames.size() >= sent.size();
        },
        kWaitMs));
    ASSERT_EQ(received.frames.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const Frame& frame = received.frames[i];
        const size_t datagram = wire::LoadBE16(sent[i].data() + 16) - 28;
        ASSERT_EQ(frame.size(), ethframe::kUdpPayloadOffset + datagram);
        EXPECT_TRUE(std::equal(frame.begin() + ethframe::kUdpPayloadOffset, frame.end(),
                               sent[i].begin() + ethframe::kUdpPayloadOffset));
        EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 6, m_hostAdapter.mac));
        const auto ip = ethframe::LoadHeader<ethframe::IPV4_HEADER>(frame.data(), 14);
        EXPECT_EQ(wire::LoadBE16(frame.data() + 12), ethframe::kEtherTypeIpv4);
        EXPECT_EQ(ip.versionIhl, 0x45);
        EXPECT_EQ(ip.protocol, ethframe::kIpProtocolUdp);
        EXPECT_EQ(ip.TotalLength(), 28 + datagram);
        EXPECT_EQ(ip.SourceIp(), m_camera.address);
        EXPECT_EQ(ip.DestinationIp(), m_camera.hostAddress);
        EXPECT_EQ(ethframe::IPCheckSum(frame.data() + 14, 20), 0) << "a valid header sums to 0";
        const auto udp = ethframe::LoadHeader<ethframe::UDP_HEADER>(frame.data(), 34);
        EXPECT_EQ(udp.SourcePort(), m_camera.sourcePort);
        EXPECT_EQ(udp.DestinationPort(), m_camera.hostPort);
        EXPECT_EQ(udp.Length(), 8 + datagram);
    }
    EXPECT_EQ(source->Counters().frames, sent.size());

    source->SetTargets({});
    EXPECT_TRUE(source->Ports().empty()) << "the port is let go with its last stream";
}

// Without CAP_NET_RAW the engine receives through UDP sockets, and the stream works as it
// does through the packet ring: the exact image, and resend requests for what was lost.
TEST_F(UdpSourceTest, WithoutRawSocketsTheEngineReceivesThroughUdp) {
    ASSERT_TRUE(InstallFilter());
    {
        CWithoutRawSockets unprivileged;
        ASSERT_TRUE(unprivileged.Dropped());
        m_engine = std::make_unique<svpathd::CSvpathEngine>();
        m_engine->Rescan();
    }
    const std::vector<svpathd::EDGE_STATUS> edges = m_engine->Edges();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].sourceKind, "udp sockets");

    CUdpSocket gvcp(m_link->Camera(), CVethLink::kCameraIp, gvcp::kGvcpPort);
    ASSERT_TRUE(gvcp.Bound());
    CControlStream stream;
    ASSERT_EQ(stream.Configure(gvspframes::StreamConfig(m_camera, kPacketSize)), STATUS_SUCCESS);
    const gvspframes::CBlock block = Block(9);
    std::vector<uint8_t> buffer(block.Image().size());
    ASSERT_NE(stream.Put(buffer), 0u);

    ASSERT_TRUE(SendDatagram(*m_cameraSocket, block.Leader(), kStreamPort));
    ASSERT_TRUE(SendDatagram(*m_cameraSocket, block.Payload(2), kStreamPort));  // 1 is missing
    for (uint32_t id = 3; id <= block.Count(); ++id) {
        ASSERT_TRUE(SendDatagram(*m_cameraSocket, block.Payload(id), kStreamPort));
    }
    ASSERT_TRUE(SendDatagram(*m_cameraSocket, block.Trailer(), kStreamPort));
    sockaddr_in from{};
    const auto request = gvcp.Receive(kWaitMs, &from);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), CVethLink::kHostIp);
    EXPECT_EQ(wire::LoadBE16(request->data() + 2), gvcp::GVCP_PACKETRESEND_CMD);
    EXPECT_EQ(wire::LoadBE16(request->data() + 10), block.BlockId());
    EXPECT_EQ(wire::LoadBE32(request->data() + 12) & gvcp::kPacketIdMask, 1u);
    EXPECT_EQ(wire::LoadBE32(request->data() + 16) & gvcp::kPacketIdMask, 1u);

    ASSERT_TRUE(SendDatagram(*m_cameraSocket, block.Payload(1), kStreamPort));
    ASSERT_TRUE(SendDatagram(*m_cameraSocket, block.Payload(3), kStreamPort));
    ASSERT_TRUE(SendDatagram(*m_cameraSocket, block.Trailer(), kStreamPort));
    const auto image = stream.WaitImage(kWaitMs);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(buffer, block.Image());
    EXPECT_EQ(stream.Stats().imagesDelivered.Get(), 1u);
}

}  // namespace
