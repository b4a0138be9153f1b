// The dedicated-NIC path end to end: an adapter model bridged to the host end of a veth
// link (which has no address of its own), Lanedrive installed for it in a temporary
// network configuration store, and the virtual camera on the other end at a link-local
// address. portix lists the camera on "Hyperlane I\Adapter 0" and grabs from it; tshark
// checks every packet on the camera side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testsupport;

constexpr char kBus[] = "Hyperlane I\\Adapter 0";
constexpr char kCameraAddress[] = "169.254.10.20";

class PortixLanedriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        ASSERT_TRUE(m_link.IsValid());
        // The model owns the host end: no address there, so the host's stack stays out.
        ASSERT_TRUE(m_link.Host().Ip({"addr", "flush", "dev", m_link.HostInterface()}));
        ASSERT_TRUE(m_link.Camera().Ip({"addr", "flush", "dev", m_link.CameraInterface()}));
        ASSERT_TRUE(m_link.Camera().Ip(
            {"addr", "add", std::string(kCameraAddress) + "/16", "dev", m_link.CameraInterface()}));
        std::string out;
        ASSERT_EQ(Portix({"setup", "lanedrive", "add", m_link.HostInterface()}, out), 0) << out;
        ASSERT_EQ(Portix({"setup", "lanedrive", "install"}, out), 0) << out;
        // The driver answers no ARP: the camera side learns the adapter's MAC statically.
        ASSERT_EQ(Portix({"--json", "setup", "lanedrive", "status"}, out), 0) << out;
        const size_t at = out.find("\"mac\": \"");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string mac = out.substr(at + 8, 17);
        ASSERT_TRUE(m_link.Camera().Ip({"neigh", "replace", "169.254.99.99", "lladdr", mac, "dev",
                                        m_link.CameraInterface(), "nud", "permanent"}));
        m_capture = std::make_unique<CPacketCapture>(m_link.Camera(), m_link.CameraInterface(),
                                                     m_scratch.Path() + "/camera.pcap");
        ASSERT_TRUE(m_capture->Started());
    }

    void StartCamera(const std::vector<std::string>& options) {
        std::vector<std::string> argv{VCAM_PROGRAM, "--interface", m_link.CameraInterface()};
        argv.insert(argv.end(), options.begin(), options.end());
        m_camera = std::make_unique<CNamespaceProcess>(m_link.Camera(), argv);
        ASSERT_TRUE(m_camera->Started());
        // Bounds only a camera that never starts: a loaded machine may take seconds.
        ASSERT_TRUE(WaitForUdpPort(m_link.Camera(), 3956, 20000)) << m_camera->Output();
    }

    int Portix(const std::vector<std::string>& args, std::string& out) {
        std::vector<std::string> argv{"ip", "netns", "exec", m_link.Host().Name(), PORTIX_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        out.clear();
        return RunCommand(argv, &out);
    }

    // Stops the camera and has tshark check what the camera side saw.
    void CheckTraffic(bool streamed) {
        EXPECT_EQ(m_camera->Stop(), 0) << m_camera->Output();
        m_capture->Stop();
        const CAPTURE_CHECK check = CheckCapture(m_scratch.Path() + "/camera.pcap");
        EXPECT_EQ(check.error, "");
        EXPECT_GT(check.gvcpPackets, 0);
        EXPECT_EQ(check.gvspPackets > 0, streamed);
        EXPECT_EQ(check.badPackets, 0) << check.badDetails;
    }

    CTempRegistry m_registry;  // the temporary network configuration store, for portix too
    CTempDir m_scratch;
    CVethLink m_link;
    std::unique_ptr<CPacketCapture> m_capture;
    std::unique_ptr<CNamespaceProcess> m_camera;
};

TEST_F(PortixLanedriveTest, TheCameraIsListedOnTheDedicatedBus) {
    ASSERT_NO_FATAL_FAILURE(StartCamera({}));
    std::string out;
    ASSERT_EQ(Portix({"list"}, out), 0) << out;
    EXPECT_NE(out.find(kBus), std::string::npos) << out;
    EXPECT_NE(out.find(kCameraAddress), std::string::npos) << out;
    ASSERT_EQ(Portix({"read", kCameraAddress, "0x0A00", "--bus", kBus}, out), 0) << out;
    CheckTraffic(false);
}

TEST_F(PortixLanedriveTest, AGrabAtOnePercentLossCompletesEveryFrame) {
    // What is checked is that every lost packet is recovered, not how fast the receiver is:
    // the camera keeps a rate that a loaded machine can take (one sending as fast as it can
    // outruns a receiver that gets less of the processor, and then no resend can help), and
    // blocks get a resend window longer than the engine or the camera is descheduled there
    // (a sanitizer build beside other tests on two cores).
    ASSERT_NO_FATAL_FAILURE(StartCamera(
        {"--width", "640", "--height", "480", "--fps", "50", "--loss", "10", "--seed", "5"}));
    std::string out;
    ASSERT_EQ(Portix({"config", "set", "MAX_RETRANS_TIME", "3000"}, out), 0) << out;
    ASSERT_EQ(Portix({"grab", kCameraAddress, "-n", "150", "--json", "--bus", kBus}, out), 0)
        << out;
    EXPECT_NE(out.find("\"completed\": 150,"), std::string::npos) << out;
    EXPECT_NE(out.find("\"incomplete\": 0,"), std::string::npos) << out;
    const size_t at = out.find("\"resendRequested\": ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GT(std::stoull(out.substr(at + 19)), 0u) << out;
    RecordProperty("grab", out);
    CheckTraffic(true);
}

}  // namespace
