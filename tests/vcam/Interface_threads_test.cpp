// The camera owning an interface, in a private network namespace joined to the test's "host"
// namespace by a veth pair: broadcast discovery, FORCEIP moving the interface to another
// subnet (answers then come by broadcast), the packet-size test against the link MTU, and
// the stream checked by tshark's GVSP dissector.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"
#include "tests/vcam/LoopbackRig.h"
#include "tools/vcam/CameraRegisters.h"
#include "tools/vcam/UdpSocket.h"
#include "tools/vcam/VirtualCamera.h"

namespace {

using namespace vcamtest;
using testsupport::CVethLink;
namespace bs = gvcp::bootstrap;

constexpr uint32_t kBroadcast = 0xFFFFFFFF;

// A host-side client on the veth: bound to the wildcard address and the interface, so it
// gets broadcast answers too.
std::unique_ptr<CUdpClient> HostClient(const CVethLink& link, uint32_t cameraIp) {
    testsupport::CNamespaceScope scope(link.Host());
    EXPECT_TRUE(scope.Entered());
    return std::make_unique<CUdpClient>(gvcp::kGvcpPort, cameraIp, 0, link.HostInterface());
}

class InterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        link = std::make_unique<CVethLink>();
        ASSERT_TRUE(link->IsValid());
        vcam::CAMERA_CONFIG config;
        config.interfaceName = link->CameraInterface();
        config.width = 320;
        config.height = 40;
        config.fps = 0;
        testsupport::CNamespaceScope scope(link->Camera());
        ASSERT_TRUE(scope.Entered());
        std::string error;
        ASSERT_TRUE(vcam::LookupInterface(config.interfaceName, config.ip, config.subnetMask,
                                          config.mac, error))
            << error;
        config.macSet = true;
        std::memcpy(mac, config.mac, 6);
        camera = std::make_unique<vcam::CVirtualCamera>(config);
        // Threads started here run in the camera's namespace.
        ASSERT_TRUE(camera->Start(error)) << error;
    }

    void TearDown() override {
        if (camera) {
            camera->Stop();
        }
    }

    std::unique_ptr<CVethLink> link;
    std::unique_ptr<vcam::CVirtualCamera> camera;
    uint8_t mac[6] = {};
};

// GVCP datagrams the camera sent to the limited broadcast address, as a capture shows them.
int CameraBroadcasts(const std::string& file) {
    std::string output;
    testsupport::RunCommand({"tshark", "-n", "-r", file, "-Y",
                             "gvcp && udp.srcport == 3956 && ip.dst == 255.255.255.255"},
                            &output, false);
    return static_cast<int>(std::count(output.begin(), output.end(), '\n'));
}

void WaitForCapture(testsupport::CPacketCapture& capture) {
    for (uint64_t frames = ~0ull; frames != capture.Frames();) {
        frames = capture.Frames();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    capture.Stop();
}

TEST_F(InterfaceTest, BroadcastDiscoveryAndForceIpToAnotherSubnet) {
    const bool haveTshark = testsupport::RunCommand({"tshark", "-v"}) == 0;
    testsupport::CTempDir dir;
    const std::string file = dir.Path() + "/gvcp.pcap";
    testsupport::CPacketCapture capture(link->Host(), link->HostInterface(), file);
    auto client = HostClient(*link, kBroadcast);
    CUdpClient& host = *client;
    ACK ack = host.Discovery();
    ASSERT_TRUE(ack.answered);
    EXPECT_EQ(host.lastSource.ip, CVethLink::kCameraIp);
    gvcp::DISCOVERY_ACK record;
    ASSERT_TRUE(gvcp::DecodeRecord(ack.payload.data(), ack.payload.size(), record));
    uint8_t reported[6];
    record.GetMac(reported);
    EXPECT_EQ(0, std::memcmp(reported, mac, 6));  // the interface's own MAC

    // FORCEIP by broadcast to 192.168.77.5/24, a subnet the host has no route to.
    gvcp::FORCEIP_CMD force{};
    force.SetMac(mac);
    force.staticIp.Set(0xC0A84D05);
    force.staticSubnetMask.Set(0xFFFFFF00);
    force.staticDefaultGateway.Set(0);
    uint8_t buffer[gvcp::kMaxDatagram];
    ack = host.Raw(buffer, gvcp::EncodeForceIpCmd(buffer, sizeof(buffer), 77, force));
    ASSERT_TRUE(ack.answered);
    EXPECT_EQ(ack.answer, gvcp::GVCP_FORCEIP_ACK);
    EXPECT_EQ(ack.status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(host.lastSource.ip, 0xC0A84D05u);  // sent from the new address

    uint32_t ip = 0;
    uint32_t mask = 0;
    uint8_t unused[6];
    std::string error;
    {
        testsupport::CNamespaceScope scope(link->Camera());
        ASSERT_TRUE(vcam::LookupInterface(link->CameraInterface(), ip, mask, unused, error));
    }
    EXPECT_EQ(ip, 0xC0A84D05u);
    EXPECT_EQ(mask, 0xFFFFFF00u);

    // A unicast answer could not be routed from there: discovery answers come by broadcast.
    ack = host.Discovery();
    ASSERT_TRUE(ack.answered);
    ASSERT_TRUE(gvcp::DecodeRecord(ack.payload.data(), ack.payload.size(), record));
    EXPECT_EQ(record.currentIp.Get(), 0xC0A84D05u);
    // Both the FORCEIP and the second discovery answer went out by broadcast; the first
    // discovery answer, from inside the host's subnet, did not.
    WaitForCapture(capture);
    if (haveTshark) {
        EXPECT_EQ(CameraBroadcasts(file), 2);
    }
}

TEST_F(InterfaceTest, TestPacketAgainstTheLinkMtu) {
    auto client = HostClient(*link, CVethLink::kCameraIp);
    CUdpClient& host = *client;
    vcam::CUdpSocket stream;
    {
        testsupport::CNamespaceScope scope(link->Host());
        std::string error;
        ASSERT_TRUE(stream.Open(CVethLink::kHostIp, 0, "", error)) << error;
    }
    ASSERT_EQ(host.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(
        host.WriteReg({{bs::SCDA(0), CVethLink::kHostIp}, {bs::SCP(0), stream.LocalPort()}}).status,
        gvcp::GEV_STATUS_SUCCESS);
    struct CASE {
        uint32_t size;
        bool arrives;
    };
    for (const CASE c : {CASE{1500, true}, CASE{2000, false}, CASE{1000, true}}) {
        SCOPED_TRACE(c.size);
        ASSERT_EQ(host.WriteReg({{bs::SCPS(0), gvcp::SCPS_FIRE_TEST_PACKET |
                                                   gvcp::SCPS_DO_NOT_FRAGMENT | c.size}})
                      .status,
                  gvcp::GEV_STATUS_SUCCESS);
        uint8_t buffer[4096];
        vcam::PEER from;
        const ssize_t n = stream.Receive(buffer, sizeof(buffer), from, c.arrives ? 2000 : 300);
        if (c.arrives) {
            // What the host's test counts: the datagram plus 42 header bytes reach the size.
            EXPECT_EQ(n + 42, static_cast<ssize_t>(c.size) + 14);
        } else {
            EXPECT_EQ(n, 0);
        }
    }
    EXPECT_EQ(camera->StreamStats().sendErrors, 1u);
}

TEST_F(InterfaceTest, StreamIsWellFormedForTshark) {
    if (testsupport::RunCommand({"tshark", "-v"}) != 0) {
        if (testsupport::UnderCI()) {
            FAIL() << "tshark is required under CI";
        }
        GTEST_SKIP() << "tshark is not installed";
    }
    testsupport::CTempDir dir;
    const std::string file = dir.Path() + "/stream.pcap";
    auto client = HostClient(*link, CVethLink::kCameraIp);
    CUdpClient& host = *client;
    vcam::CUdpSocket stream;
    {
        testsupport::CNamespaceScope scope(link->Host());
        std::string error;
        ASSERT_TRUE(stream.Open(CVethLink::kHostIp, 0, "", error)) << error;
    }
    testsupport::CPacketCapture capture(link->Host(), link->HostInterface(), file);
    ASSERT_TRUE(capture.Started());
    ASSERT_EQ(host.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(host.WriteReg({{bs::SCDA(0), CVethLink::kHostIp},
                             {bs::SCP(0), stream.LocalPort()},
                             {bs::SCPS(0), 1500},
                             {vcam::reg::ACQUISITION_MODE, 2},
                             {vcam::reg::ACQUISITION_FRAME_COUNT, 3},
                             {vcam::reg::ACQUISITION_START, 1}})
                  .status,
              gvcp::GEV_STATUS_SUCCESS);
    // 3 blocks of 320 x 40 bytes in 1464-byte shares: 9 payload packets, leader and trailer.
    size_t received = 0;
    uint8_t buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received < 3 * 11 && std::chrono::steady_clock::now() < deadline) {
        vcam::PEER from;
        received += stream.Receive(buffer, sizeof(buffer), from, 50) > 0 ? 1 : 0;
    }
    EXPECT_EQ(received, 33u);
    // The capture reads on a thread of its own: let it catch up before it stops.
    WaitForCapture(capture);
    const testsupport::CAPTURE_CHECK check = testsupport::CheckCapture(
        file, {"-d", "udp.port==" + std::to_string(stream.LocalPort()) + ",gvsp"});
    ASSERT_TRUE(check.error.empty()) << check.error;
    EXPECT_EQ(check.gvspPackets, 33);
    EXPECT_GE(check.gvcpPackets, 4);
    EXPECT_EQ(check.badPackets, 0) << check.badDetails;
}

}  // namespace
