// The packet-ring receive edge on a real adapter: a veth link between the test's namespace
// and a camera namespace, an engine bound to the host end, GVSP sent from the camera side
// through ordinary UDP sockets.
#include <dirent.h>
#include <errno.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>

#include <fstream>

#include "drivers/svpathd/edge/StreamFilter.h"
#include "drivers/svpathd/edge/SvpathEngine.h"
#include "drivers/svpathd/edge/TrailerDoorbell.h"
#include "platform/FileDescriptor.h"
#include "tests/svpathd/GvspFrames.h"
#include "tests/svpathd/edge_rig.h"

namespace {

using namespace edgetest;
using gvspframes::Frame;
using testsupport::CVethLink;

constexpr uint16_t kOtherPort = 12300;

// How often the edge thread of this process has slept so far (the voluntary context switches
// of the one thread with the edges' name); -1 when there is no such thread.
int64_t EdgeThreadSleeps() {
    int64_t sleeps = -1;
    const platform::CDirectoryStream tasks(opendir("/proc/self/task"));
    while (const dirent* entry = tasks != nullptr ? readdir(tasks.get()) : nullptr) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        if (name != svpathd::CReceiveEdge::kThreadName) {
            continue;
        }
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                sleeps = std::stoll(line.substr(line.find(':') + 1));
            }
        }
    }
    return sleeps;
}

class EdgeTest : public CEdgeLinkTest {
protected:
    void SetUp() override {
        CEdgeLinkTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) {
            ASSERT_TRUE(InstallFilter());
        }
    }

    void StartEngine(svpathd::EFrameSourceChoice source, svpathd::RING_GEOMETRY ring = {}) {
        svpathd::ENGINE_OPTIONS options;
        options.edge.source = source;
        options.edge.ring = ring;
        options.edge.ring.blockCount = std::min(ring.blockCount, 4u);
        m_engine = std::make_unique<svpathd::CSvpathEngine>(options);
        m_engine->Rescan();
    }

    svpathd::EDGE_STATUS Edge() const {
        const std::vector<svpathd::EDGE_STATUS> edges = m_engine->Edges();
        EXPECT_EQ(edges.size(), 1u);
        return edges.empty() ? svpathd::EDGE_STATUS{} : edges[0];
    }

    // Sends the UDP payload of a whole frame from the camera to port.
    void Send(const Frame& frame, uint16_t port = kStreamPort) {
        ASSERT_TRUE(SendDatagram(*m_cameraSocket, frame, port));
    }

    // Sends a datagram that the filter passes and waits until the edge has taken it: every
    // frame sent before it has been seen or filtered out by then.
    void Settle(uint64_t framesBefore) {
        const uint8_t marker[8] = {};
        ASSERT_TRUE(m_cameraSocket->SendTo(CVethLink::kHostIp, kStreamPort, marker, sizeof marker));
        ASSERT_TRUE(WaitUntil([&] { return Edge().counters.frames > framesBefore; }, kWaitMs));
    }
};

TEST_F(EdgeTest, OnlyConfiguredStreamsReachTheEngineAndTheStackKeepsEverything) {
    StartEngine(svpathd::EFrameSourceChoice::PacketRing);
    ASSERT_EQ(Edge().sourceKind, "packet ring");
    ASSERT_EQ(Edge().adapter, m_link->HostInterface());
    CUdpSocket application(m_link->Host(), CVethLink::kHostIp, kOtherPort);
    ASSERT_TRUE(application.Bound());

    // No stream: the ring stays empty, the stack gets its datagrams.
    const gvspframes::CBlock early = Block(1);
    for (const Frame& frame : early.All()) {
        Send(frame);
    }
    Send(early.Leader(), kOtherPort);
    ASSERT_TRUE(application.Receive(kWaitMs).has_value());
    EXPECT_EQ(Edge().counters.frames, 0u);

    CControlStream stream;
    ASSERT_TRUE(stream.IsOpen());
    ASSERT_EQ(stream.Configure(gvspframes::StreamConfig(m_camera, kPacketSize)), STATUS_SUCCESS);
    const gvspframes::CBlock block = Block(2);
    std::vector<uint8_t> buffer(block.Image().size() + 100, 0xEE);
    const uint32_t token = stream.Put(buffer);
    ASSERT_NE(token, 0u);
    for (const Frame& frame : block.All()) {
        Send(frame);
    }
    const auto image = stream.WaitImage(kWaitMs);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->status, STATUS_SUCCESS);
    EXPECT_EQ(image->result.userAddress.Get(), token);
    EXPECT_EQ(image->result.status.Get(), svpath::kBlockComplete);
    EXPECT_TRUE(std::equal(block.Image().begin(), block.Image().end(), buffer.begin()));
    EXPECT_EQ(buffer[block.Image().size()], 0xEE) << "nothing written past the image";
    // The ring source tallies a batch after handing it over, so the count may trail the
    // image by a moment.
    EXPECT_TRUE(WaitUntil([&] { return Edge().counters.frames >= block.All().size(); }, kWaitMs));
    const uint64_t passed = Edge().counters.frames;
    EXPECT_EQ(passed, block.All().size());
    EXPECT_EQ(Edge().framesConsumed, passed);

    // Other ports, other sources and fragments stay out of the ring; the stack still gets
    // what is addressed to its sockets.
    Send(block.Leader(), kOtherPort);
    ASSERT_TRUE(application.Receive(kWaitMs).has_value());
    const uint32_t otherIp = m_link->AddCameraAddress();
    ASSERT_NE(otherIp, 0u);
    CUdpSocket otherCamera(m_link->Camera(), otherIp, kCameraPort);
    ASSERT_TRUE(otherCamera.Bound());
    ASSERT_TRUE(SendDatagram(otherCamera, block.Leader(), kStreamPort));
    const std::vector<uint8_t> large(3000, 0x11);  // fragmented on the 1500-byte link
    ASSERT_TRUE(
        m_cameraSocket->SendTo(CVethLink::kHostIp, kStreamPort, large.data(), large.size()));
    Settle(passed);
    EXPECT_EQ(Edge().counters.frames, passed + 1) << "only the marker came through";
}

TEST_F(EdgeTest, AConfiguredPortIsHeldSoTheHostSendsNoPortUnreachable) {
    StartEngine(svpathd::EFrameSourceChoice::PacketRing);
    // A socket of the camera connected to the stream port learns of ICMP port-unreachable
    // answers as ECONNREFUSED.
    CUdpSocket probe(m_link->Camera(), CVethLink::kCameraIp, kCameraPort + 1);
    const sockaddr_in host = Address(CVethLink::kHostIp, kStreamPort);
    ASSERT_EQ(connect(probe.Fd(), reinterpret_cast<const sockaddr*>(&host), sizeof host), 0);
    auto refused = [&] {
        const uint8_t datagram[16] = {};
        send(probe.Fd(), datagram, sizeof datagram, 0);
        pollfd wait{probe.Fd(), POLLERR, 0};
        poll(&wait, 1, 300);
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(probe.Fd(), SOL_SOCKET, SO_ERROR, &error, &size);
        return error == ECONNREFUSED;
    };

    auto stream = std::make_unique<CControlStream>();
    ASSERT_EQ(stream->Configure(gvspframes::StreamConfig(m_camera, kPacketSize)), STATUS_SUCCESS);
    EXPECT_FALSE(refused());
    EXPECT_FALSE(refused());
    // Without the stream the port is let go, and the stack answers as before.
    stream.reset();
    EXPECT_TRUE(refused());
}

TEST_F(EdgeTest, ResendRequestsLeaveThroughThePacketSocket) {
    StartEngine(svpathd::EFrameSourceChoice::PacketRing);
    CUdpSocket gvcp(m_link->Camera(), CVethLink::kCameraIp, gvcp::kGvcpPort);
    ASSERT_TRUE(gvcp.Bound());
    CControlStream stream;
    ASSERT_EQ(stream.Configure(gvspframes::StreamConfig(m_camera, kPacketSize)), STATUS_SUCCESS);
    const gvspframes::CBlock block = Block(7);
    ASSERT_EQ(block.Count(), 3u);
    std::vector<uint8_t> buffer(block.Image().size());
    ASSERT_NE(stream.Put(buffer), 0u);

    Send(block.Leader());
    Send(block.Payload(1));
    Send(block.Payload(3));  // 2 is missing
    Send(block.Trailer());   // asked for once the reorder window is over
    sockaddr_in from{};
    const auto request = gvcp.Receive(kWaitMs, &from);
    ASSERT_TRUE(request.has_value());
    ASSERT_EQ(request->size(), sizeof(gvcp::GVCP_CMD_HEADER) + sizeof(gvcp::PACKETRESEND_CMD));
    EXPECT_EQ(ntohs(from.sin_port), svpath::kResendSourcePort);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), CVethLink::kHostIp);
    EXPECT_EQ(wire::LoadBE16(request->data() + 2), gvcp::GVCP_PACKETRESEND_CMD);
    EXPECT_EQ(wire::LoadBE16(request->data() + 10), block.BlockId());
    EXPECT_EQ(wire::LoadBE32(request->data() + 12) & gvcp::kPacketIdMask, 2u);
    EXPECT_EQ(wire::LoadBE32(request->data() + 16) & gvcp::kPacketIdMask, 2u);

    Send(block.Payload(2));
    Send(block.Trailer());
    const auto image = stream.WaitImage(kWaitMs);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(buffer, block.Image());
    // The request, and a repeat when the answer took longer than the retry interval.
    EXPECT_GE(Edge().counters.sent, 1u);
}

TEST_F(EdgeTest, EveryConfiguredStreamPassesAndEachFillsItsOwnBuffer) {
    StartEngine(svpathd::EFrameSourceChoice::PacketRing);
    gvspframes::CAMERA second = m_camera;
    second.hostPort = htons(kStreamPort + 1);
    CControlStream first;
    CControlStream other;
    ASSERT_EQ(first.Configure(gvspframes::StreamConfig(m_camera, kPacketSize)), STATUS_SUCCESS);
    ASSERT_EQ(other.Configure(gvspframes::StreamConfig(second, kPacketSize)), STATUS_SUCCESS);
    const gvspframes::CBlock block = Block(4);
    const gvspframes::CBlock otherBlock(second, kPacketSize, 5, gvspframes::MonoLeader(64, 40),
                                        gvspframes::Pattern(64 * 40, 55));
    std::vector<uint8_t> buffer(block.Image().size());
    std::vector<uint8_t> otherBuffer(otherBlock.Image().size());
    ASSERT_NE(first.Put(buffer), 0u);
    ASSERT_NE(other.Put(otherBuffer), 0u);
    for (size_t i = 0; i < block.All().size(); ++i) {
        Send(block.All()[i]);
        Send(otherBlock.All()[i], kStreamPort + 1);
    }
    ASSERT_TRUE(first.WaitImage(kWaitMs).has_value());
    ASSERT_TRUE(other.WaitImage(kWaitMs).has_value());
    EXPECT_EQ(buffer, block.Image());
    EXPECT_EQ(otherBuffer, otherBlock.Image());
}

TEST_F(EdgeTest, TheDoorbellRingsForTheConfiguredStreamsTrailersAlone) {
    svpathd::CTrailerDoorbell doorbell;
    ASSERT_EQ(doorbell.Open(m_hostAdapter.index), 0);
    doorbell.SetTargets({{m_camera.address, m_camera.hostPort}});
    const gvspframes::CBlock block = Block(5);
    svpathd::CTrailerPace pace;
    uint32_t rung = 0;
    const auto ringsUpTo = [&](uint32_t count) {
        return WaitUntil(
            [&] {
                rung += doorbell.Take(pace);
                return rung >= count;
            },
            kWaitMs);
    };

    for (const Frame& frame : block.All()) {
        Send(frame);
    }
    ASSERT_TRUE(ringsUpTo(1));
    // Another port's trailer, another camera's, then this stream's again some 20 ms later.
    Send(block.Trailer(), kOtherPort);
    const uint32_t otherIp = m_link->AddCameraAddress();
    ASSERT_NE(otherIp, 0u);
    CUdpSocket otherCamera(m_link->Camera(), otherIp, kCameraPort);
    ASSERT_TRUE(otherCamera.Bound());
    ASSERT_TRUE(SendDatagram(otherCamera, block.Trailer(), kStreamPort));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Send(block.Trailer());
    ASSERT_TRUE(ringsUpTo(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rung += doorbell.Take(pace);
    EXPECT_EQ(rung, 2u) << "only this stream's trailers";
    // The kernel's receive times give the trailers' pace.
    EXPECT_GE(pace.IntervalUs(), 15000u);
    EXPECT_LT(pace.IntervalUs(), 2000000u);

    // The ring's frames are told apart the same way.
    EXPECT_FALSE(svpathd::IsTrailerFrame(block.Leader().data(), block.Leader().size()));
    EXPECT_FALSE(svpathd::IsTrailerFrame(block.Payload(1).data(), block.Payload(1).size()));
    EXPECT_TRUE(svpathd::IsTrailerFrame(block.Trailer().data(), block.Trailer().size()));
    Frame fragment = block.Trailer();
    fragment[ethframe::kEthHeaderSize + 6] |= 0x20;  // more fragments follow
    EXPECT_FALSE(svpathd::IsTrailerFrame(fragment.data(), fragment.size()));
    EXPECT_FALSE(svpathd::IsTrailerFrame(fragment.data(), 40)) << "cut short before the format";
}

TEST_F(EdgeTest, BlocksThatComeAtAPaceWakeTheEdgeThreadOncePerBlock) {
    StartEngine(svpathd::EFrameSourceChoice::PacketRing);
    CControlStream stream;
    ASSERT_EQ(stream.Configure(gvspframes::StreamConfig(m_camera, kPacketSize)), STATUS_SUCCESS);
    // The thread names itself once it runs.
    ASSERT_TRUE(WaitUntil([] { return EdgeThreadSleeps() >= 0; }, kWaitMs));
    constexpr uint16_t kBlocks = 40;
    constexpr uint16_t kWarmUp = 5;  // the first blocks teach the edge their pace
    std::vector<std::vector<uint8_t>> buffers(kBlocks, std::vector<uint8_t>(64 * 40));
    for (std::vector<uint8_t>& buffer : buffers) {
        ASSERT_NE(stream.Put(buffer), 0u);
    }
    int64_t sleepsBefore = 0;
    for (uint16_t id = 1; id <= kBlocks; ++id) {
        if (id == kWarmUp + 1) {
            sleepsBefore = EdgeThreadSleeps();
        }
        // Each block's five packets spread over some 2 ms, as a camera paces them.
        const gvspframes::CBlock block = Block(id);
        for (const Frame& frame : block.All()) {
            Send(frame);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (uint16_t id = 1; id <= kBlocks; ++id) {
        const auto image = stream.WaitImage(kWaitMs);
        ASSERT_TRUE(image.has_value()) << "block " << id;
        EXPECT_EQ(image->result.status.Get(), svpath::kBlockComplete);
    }
    const int64_t sleeps = EdgeThreadSleeps() - sleepsBefore;
    // Taking packets as they come would wake it for each of them, or every hold-off.
    EXPECT_LT(sleeps, 2 * (kBlocks - kWarmUp))
        << sleeps << " sleeps for " << kBlocks - kWarmUp << " blocks";
    // Taken in one go at the trailer, a block still lasts from its first packet's arrival.
    EXPECT_GE(stream.Stats().latestBlockDurationUs.Get(), 1500u);
}

TEST_F(EdgeTest, ARingOfAFewSlotsGoesRoundManyTimesAndLosesNothing) {
    // Two 1500-byte slots a page, four pages: a lap every two blocks or so, a block's frames
    // across block ends of the ring.
    svpathd::RING_GEOMETRY ring;
    ring.blockSize = 4096;
    ring.blockCount = 4;
    StartEngine(svpathd::EFrameSourceChoice::PacketRing, ring);
    CControlStream stream;
    ASSERT_EQ(stream.Configure(gvspframes::StreamConfig(m_camera, kPacketSize)), STATUS_SUCCESS);
    constexpr uint16_t kBlocks = 12;
    std::vector<std::vector<uint8_t>> buffers(kBlocks, std::vector<uint8_t>(64 * 40));
    for (std::vector<uint8_t>& buffer : buffers) {
        ASSERT_NE(stream.Put(buffer), 0u);
    }
    for (uint16_t id = 1; id <= kBlocks; ++id) {
        // Slowly enough that the ring's eight slots last some 15 ms.
        for (const Frame& frame : Block(id).All()) {
            Send(frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (uint16_t id = 1; id <= kBlocks; ++id) {
        const auto image = stream.WaitImage(kWaitMs);
        ASSERT_TRUE(image.has_value()) << "block " << id;
        EXPECT_EQ(image->result.status.Get(), svpath::kBlockComplete) << "block " << id;
        EXPECT_EQ(image->result.info.BlockId(), id);
    }
    EXPECT_EQ(Edge().counters.kernelDrops, 0u);
    EXPECT_EQ(Edge().framesConsumed, kBlocks * Block(1).All().size());
    for (uint16_t id = 1; id <= kBlocks; ++id) {
        EXPECT_EQ(buffers[id - 1], Block(id).Image()) << "block " << id;
    }
}

// The kernel checks a program's jumps when it is attached; every size must pass.
TEST(StreamFilterTest, ProgramsOfEverySizeAreAcceptedByTheKernel) {
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0 && errno == EPERM) {
        GTEST_SKIP() << "packet sockets need CAP_NET_RAW";
    }
    ASSERT_GE(fd, 0);
    for (size_t count : {size_t{0}, size_t{1}, size_t{2}, svpathd::kMaxFilterTargets,
                         svpathd::kMaxFilterTargets + 1}) {
        std::vector<svpathd::CAPTURE_TARGET> targets;
        for (size_t i = 0; i < count; ++i) {
            targets.push_back({htonl(0x0A000000u + static_cast<uint32_t>(i)),
                               htons(static_cast<uint16_t>(12221 + i))});
        }
        std::vector<sock_filter> program = svpathd::BuildStreamFilter(targets);
        EXPECT_LE(program.size(), size_t{BPF_MAXINSNS});
        const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
        EXPECT_EQ(setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter), 0)
            << count << " targets: " << std::strerror(errno);
    }
    close(fd);
}

}  // namespace
