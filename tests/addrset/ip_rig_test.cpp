// Addrset and 'portix ip' end to end: the virtual camera program in a private network
// namespace, joined by veth to the host namespace where the tools run. A camera on a foreign
// subnet is found by its broadcast answer and moved onto the host's subnet, persistent
// settings land in the camera's registers, and a camera held by someone else refuses them.
// The harness refuses to send anything outside the namespaces it made.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "addrset/core/IpConfigurator.h"
#include "addrset/ui/AddrsetDlg.h"
#include "platform/Adapters.h"
#include "tests/addrset/RigGuard.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testsupport;
using addrsettest::NotARigNamespace;
using addrsettest::OutsideRigNamespace;

// The camera's foreign subnet: nothing on the host side is configured for it.
constexpr char kForeignAddress[] = "192.168.77.2/24";
constexpr uint32_t kForeignIp = 0xC0A84D02;

struct RESULT {
    int status = -1;
    std::string out;
};

class IpRigTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        ASSERT_TRUE(m_link.IsValid());
        ASSERT_EQ(NotARigNamespace(m_link.Host()), "");
        ASSERT_EQ(NotARigNamespace(m_link.Camera()), "");
        m_pcap = m_dir.Path() + "/camera.pcap";
        m_capture =
            std::make_unique<CPacketCapture>(m_link.Camera(), m_link.CameraInterface(), m_pcap);
        ASSERT_TRUE(m_capture->Started());
    }

    // Wireshark's dissector must find every GVCP packet the tools and the camera exchanged
    // well-formed: discovery, FORCEIP, WRITEREG and WRITEMEM alike. Checked in the tests that
    // send each kind (tshark takes seconds).
    void TearDown() override {
        m_camera.reset();
        if (m_checkCapture && m_capture && m_capture->Started()) {
            m_capture->Stop();
            const CAPTURE_CHECK check = CheckCapture(m_pcap);
            EXPECT_TRUE(check.error.empty()) << check.error;
            EXPECT_EQ(check.badPackets, 0) << check.badDetails;
        }
    }

    void StartCamera(bool foreignSubnet, const std::vector<std::string>& options = {}) {
        if (foreignSubnet) {
            ASSERT_TRUE(m_link.Camera().Ip({"addr", "flush", "dev", m_link.CameraInterface()}));
            ASSERT_TRUE(m_link.Camera().Ip(
                {"addr", "add", kForeignAddress, "dev", m_link.CameraInterface()}));
        }
        std::vector<std::string> argv{VCAM_PROGRAM, "--interface", m_link.CameraInterface()};
        argv.insert(argv.end(), options.begin(), options.end());
        m_camera = std::make_unique<CNamespaceProcess>(m_link.Camera(), argv);
        ASSERT_TRUE(m_camera->Started());
        ASSERT_TRUE(WaitForUdpPort(m_link.Camera(), 3956, 5000)) << m_camera->Output();
    }

    // A program on the host side of the link, and only there.
    RESULT Host(const std::vector<std::string>& program, bool withErrors = true) {
        RESULT result;
        const std::string why = NotARigNamespace(m_link.Host());
        EXPECT_EQ(why, "") << "refusing to run " << program[0];
        if (!why.empty()) {
            return result;
        }
        std::vector<std::string> argv{
            "ip", "netns", "exec", m_link.Host().Name(), "env", "PORTIX_SOCKET_BUSES=1"};
        argv.insert(argv.end(), program.begin(), program.end());
        result.status = RunCommand(argv, &result.out, withErrors);
        return result;
    }

    RESULT Portix(std::vector<std::string> args, bool withErrors = true) {
        args.insert(args.begin(), PORTIX_PROGRAM);
        return Host(args, withErrors);
    }

    std::string SocketBus() const { return "Socket\\" + m_link.HostInterface(); }

    // The camera's MAC as 'portix ip scan --json' reports it.
    std::string ScanForMac() {
        const RESULT scan = Portix({"ip", "scan", "--bus", m_link.HostInterface(), "--json"});
        EXPECT_EQ(scan.status, 0) << scan.out;
        const size_t at = scan.out.find("\"mac\": \"");
        EXPECT_NE(at, std::string::npos) << scan.out;
        return at == std::string::npos ? "" : scan.out.substr(at + 8, 17);
    }

    // Camera memory as 'portix read --json' returns it.
    std::vector<uint8_t> ReadBytes(const std::string& device, const char* address,
                                   const char* count) {
        const RESULT read =
            Portix({"read", device, address, count, "--bus", SocketBus(), "--json"});
        EXPECT_EQ(read.status, 0) << read.out;
        std::vector<uint8_t> bytes;
        const size_t at = read.out.find("\"bytes\": \"");
        for (size_t i = at + 10; at != std::string::npos && i + 1 < read.out.size() &&
                                 std::isxdigit(static_cast<unsigned char>(read.out[i]));
             i += 2) {
            bytes.push_back(static_cast<uint8_t>(std::stoul(read.out.substr(i, 2), nullptr, 16)));
        }
        return bytes;
    }

    CTempRegistry m_registry;
    CTempDir m_dir;
    CVethLink m_link;
    std::string m_pcap;
    std::unique_ptr<CPacketCapture> m_capture;
    bool m_checkCapture = false;
    std::unique_ptr<CNamespaceProcess> m_camera;
};

TEST_F(IpRigTest, TheHarnessRefusesToRunOutsideItsNamespaces) {
    // This thread is still in the namespace the test program started in.
    EXPECT_NE(OutsideRigNamespace(m_link.Host()), "");
    {
        CNamespaceScope scope(m_link.Host());
        ASSERT_TRUE(scope.Entered());
        EXPECT_EQ(OutsideRigNamespace(m_link.Host()), "");
        EXPECT_NE(OutsideRigNamespace(m_link.Camera()), "") << "the other namespace";
    }
    EXPECT_NE(OutsideRigNamespace(m_link.Host()), "");
}

TEST_F(IpRigTest, AForeignSubnetCameraIsFoundMovedOntoTheHostSubnetAndReachable) {
    m_checkCapture = true;
    StartCamera(true);
    // Addrset's own scan, in this process, inside the host namespace.
    {
        CNamespaceScope scope(m_link.Host());
        ASSERT_TRUE(scope.Entered());
        ASSERT_EQ(OutsideRigNamespace(m_link.Host()), "");
        platform::CSystemAdapterProvider provider;
        std::vector<addrset::ADAPTER_ENTRY> adapters = addrset::BuildAdapterTable(provider.List());
        ASSERT_EQ(adapters.size(), 1u) << "only the veth end has an IPv4 address here";
        ASSERT_EQ(adapters[0].name, m_link.HostInterface());
        addrset::CUdpTransport transport;
        addrset::ADDRSET_TIMING timing;
        timing.discoveryWaitMs = 500;
        addrset::CIpConfigurator configurator(transport, timing);
        const addrset::SCAN_OUTCOME scan = configurator.Scan(adapters[0]);
        ASSERT_EQ(scan.cameras.size(), 1u);
        EXPECT_EQ(scan.cameras[0].ip, kForeignIp);
        EXPECT_EQ(scan.cameras[0].vendor, "VORN");
        EXPECT_FALSE(scan.cameras[0].good);
    }
    // The transport layer reaches it there too: a discovery sent to its address, and control
    // requests out of the bus's own interface.
    EXPECT_EQ(Portix({"info", "192.168.77.2", "--bus", SocketBus()}).status, 0);

    const std::string mac = ScanForMac();
    const RESULT force = Portix({"ip", "force", mac, "10.213.0.50/24"});
    ASSERT_EQ(force.status, 0) << force.out;
    EXPECT_EQ(force.out, mac +
                             ": 192.168.77.2 -> 10.213.0.50/24 gateway 0.0.0.0 (temporary, not "
                             "stored in the camera)\n");
    const RESULT info = Portix({"info", "10.213.0.50", "--bus", SocketBus(), "--json"});
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("\"ip\": \"10.213.0.50\""), std::string::npos) << info.out;
    const RESULT scan = Portix({"ip", "scan"});
    EXPECT_NE(scan.out.find("10.213.0.50/24  gateway 0.0.0.0  DHCP off  persistent on  Good"),
              std::string::npos)
        << scan.out;
}

TEST_F(IpRigTest, AutoConfigAndTheDialogShowTheCameraRedThenGood) {
    StartCamera(true);
    const std::string picture = m_dir.Path() + "/before.png";
    // Under the address sanitizer, the session bus client that the X11 platform loads keeps
    // a buffer to the end; that is not ours to mend.
    const RESULT shot = Host({"env", "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS, "xvfb-run",
                              "-a", "-s", "-screen 0 1280x1024x24", ADDRSET_PROGRAM, "--select",
                              m_link.HostInterface(), "--scan", "--screenshot", picture});
    ASSERT_EQ(shot.status, 0) << shot.out;
    QImage image(QString::fromStdString(picture));
    ASSERT_FALSE(image.isNull());
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            red += image.pixelColor(x, y) == addrset::kNoGoodColour ? 1 : 0;
        }
    }
    EXPECT_GT(red, 2000) << "the camera's row is red";

    const RESULT autoConfig = Portix({"ip", "auto", "--bus", m_link.HostInterface()});
    ASSERT_EQ(autoConfig.status, 0) << autoConfig.out;
    EXPECT_NE(autoConfig.out.find("192.168.77.2 -> 10.213.0.2/24  Success"), std::string::npos)
        << autoConfig.out;
    EXPECT_EQ(Portix({"info", "10.213.0.2", "--bus", SocketBus()}).status, 0);
}

TEST_F(IpRigTest, PersistentSettingsLandInTheCamerasRegisters) {
    m_checkCapture = true;
    StartCamera(false);
    const RESULT persist = Portix({"ip", "persist", "10.213.0.2", "10.213.0.60/24", "10.213.0.254",
                                   "--dhcp", "on", "--name", "rig camera"});
    ASSERT_EQ(persist.status, 0) << persist.out;
    const std::vector<uint8_t> expected[] = {
        {10, 213, 0, 60}, {255, 255, 255, 0}, {10, 213, 0, 254}};
    const char* registers[] = {"0x064C", "0x065C", "0x066C"};  // persistent IP, mask, gateway
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ReadBytes("10.213.0.2", registers[i], "4"), expected[i]) << registers[i];
    }
    EXPECT_EQ(ReadBytes("10.213.0.2", "0xA0001004", "4"), (std::vector<uint8_t>{0, 0, 0, 2}));
    // The IP configuration (persistent, DHCP and link-local) and the name show in discovery.
    const RESULT scan = Portix({"ip", "scan", "--json"});
    EXPECT_NE(scan.out.find("\"userDefinedName\": \"rig camera\""), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("\"dhcp\": true"), std::string::npos) << scan.out;
}

TEST_F(IpRigTest, ThreeDenialsOfControlGiveAccessDeniedAndNoOtherWrite) {
    StartCamera(false, {"--refuse-control"});
    const std::string mac = ScanForMac();
    const RESULT persist =
        Portix({"ip", "persist", mac, "10.213.0.60/24", "--dhcp", "on", "--name", "changed"});
    EXPECT_EQ(persist.status, 1);
    EXPECT_EQ(persist.out, "portix: ip persist: " + mac + ": Access Denied! (at take control)\n");
    const RESULT scan = Portix({"ip", "scan", "--json"});
    EXPECT_NE(scan.out.find("\"userDefinedName\": \"\""), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("\"dhcp\": false"), std::string::npos) << scan.out;

    // What reached the camera, as Wireshark reads it: three claims of control, no other write.
    m_capture->Stop();
    std::string writes;
    ASSERT_EQ(
        RunCommand({"tshark", "-n", "-r", m_pcap, "-Y",
                    "gvcp.cmd.command == 0x0082 || gvcp.cmd.command == 0x0086", "-T", "fields",
                    "-e", "gvcp.cmd.command", "-e", "gvcp.cmd.writereg.bootstrapregister"},
                   &writes, false),
        0);
    std::string claims;
    for (int i = 0; i < 3; ++i) {
        claims += "0x0082\t0x00000a00\n";  // WRITEREG of CCP
    }
    EXPECT_EQ(writes, claims);
}

}  // namespace
