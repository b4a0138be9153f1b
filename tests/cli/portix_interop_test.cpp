// Cameras that are not ours, end to end: the virtual camera program behaving as devices built
// by others do (answering only the limited broadcast, living on another subnet, sending
// trailers of 0 lines, firing no test packets, without a MAC), portix in the host namespace
// of the rig, and tshark reading every capture. Also several portix processes discovering at
// once, and packet-size negotiation on a link with jumbo frames.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testsupport;

struct RUN_RESULT {
    int status = -1;
    std::string text;  // standard output, with standard error after it when asked
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The number after "key": in a JSON text; -1 when it is not there.
long long JsonNumber(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : std::stoll(json.substr(at + key.size() + 4));
}

class PortixInteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        ASSERT_TRUE(m_link->IsValid());
        m_bus = "Filter\\" + m_link->HostInterface();
        m_pcap = m_scratch.Path() + "/host.pcap";
        m_capture =
            std::make_unique<CPacketCapture>(m_link->Host(), m_link->HostInterface(), m_pcap);
        ASSERT_TRUE(m_capture->Started());
        ASSERT_EQ(Portix({"setup", "install"}).status, 0);
    }

    void TearDown() override {
        m_camera.reset();
        if (m_capture) {
            m_capture->Stop();
            // Every GVCP and GVSP packet of the test was well-formed.
            const CAPTURE_CHECK check = CheckCapture(m_pcap);
            EXPECT_EQ(check.error, "");
            EXPECT_EQ(check.badPackets, 0) << check.badDetails;
        }
    }

    void StartCamera(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{VCAM_PROGRAM, "--interface", m_link->CameraInterface()};
        argv.insert(argv.end(), options.begin(), options.end());
        m_camera = std::make_unique<CNamespaceProcess>(m_link->Camera(), argv);
        ASSERT_TRUE(m_camera->Started());
        ASSERT_TRUE(WaitForUdpPort(m_link->Camera(), 3956, 5000)) << m_camera->Output();
    }

    // Moves the camera side of the link to another subnet, which the host has no route to.
    void MoveCameraTo(const std::string& addressWithPrefix) {
        ASSERT_TRUE(m_link->Camera().Ip({"addr", "flush", "dev", m_link->CameraInterface()}));
        ASSERT_TRUE(m_link->Camera().Ip(
            {"addr", "add", addressWithPrefix, "dev", m_link->CameraInterface()}));
        // Reverse-path filtering would drop the answers of a camera without a route back.
        for (const CNetNamespace* ns : {&m_link->Host(), &m_link->Camera()}) {
            const std::string device =
                ns == &m_link->Host() ? m_link->HostInterface() : m_link->CameraInterface();
            ASSERT_EQ(RunCommand({"ip", "netns", "exec", ns->Name(), "sysctl", "-q", "-w",
                                  "net.ipv4.conf.all.rp_filter=0",
                                  "net.ipv4.conf." + device + ".rp_filter=0"}),
                      0);
        }
    }

    RUN_RESULT Portix(const std::vector<std::string>& args, bool withErrors = true) {
        std::vector<std::string> argv{"ip", "netns", "exec", m_link->Host().Name(), PORTIX_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        RUN_RESULT result;
        result.status = RunCommand(argv, &result.text, withErrors);
        return result;
    }

    std::string PortixOk(const std::vector<std::string>& args) {
        const RUN_RESULT result = Portix(args);
        EXPECT_EQ(result.status, 0) << args[0] << ": " << result.text;
        return result.text;
    }

    CTempRegistry m_registry;  // the network configuration store and the user's settings
    CTempDir m_scratch;
    std::unique_ptr<CVethLink> m_link = std::make_unique<CVethLink>();
    std::string m_bus;
    std::string m_pcap;
    std::unique_ptr<CPacketCapture> m_capture;
    std::unique_ptr<CNamespaceProcess> m_camera;
};

TEST_F(PortixInteropTest, ThreeListsAtOnceAllSeeTheCamera) {
    StartCamera();
    std::vector<RUN_RESULT> results(3);
    std::vector<std::thread> runs;
    for (RUN_RESULT& result : results) {
        runs.emplace_back([&] { result = Portix({"list", "--json"}, false); });
    }
    for (std::thread& run : runs) {
        run.join();
    }
    for (const RUN_RESULT& result : results) {
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.text.find("\"name\": \"VORN::VirtualCamera::MAC"), std::string::npos)
            << result.text;
        // Two answers (one per broadcast), one camera.
        EXPECT_EQ(result.text.find("\"index\": 1"), std::string::npos) << result.text;
    }
}

TEST_F(PortixInteropTest, CameraAnsweringOnlyTheLimitedBroadcastIsListedOpenedAndGrabbed) {
    StartCamera({"--limited-broadcast-only", "--width", "64", "--height", "32"});
    const std::string list = PortixOk({"list", "--json"});
    EXPECT_NE(list.find("\"ip\": \"" + FormatIp(CVethLink::kCameraIp) + "\""), std::string::npos)
        << list;
    EXPECT_NE(PortixOk({"info", "0"}).find("VirtualCamera"), std::string::npos);
    const std::string grab = PortixOk({"grab", "0", "-n", "3", "--json", "--bus", m_bus});
    EXPECT_EQ(JsonNumber(grab, "completed"), 3) << grab;
}

TEST_F(PortixInteropTest, CameraOnAForeignSubnetIsListedOpenedAndGrabbed) {
    MoveCameraTo("192.168.77.5/24");
    StartCamera({"--width", "64", "--height", "32"});
    const std::string list = PortixOk({"list", "--json"});
    EXPECT_NE(list.find("\"ip\": \"192.168.77.5\""), std::string::npos) << list;
    EXPECT_NE(list.find("\"answers\": true"), std::string::npos) << list;
    // By its address (unicast discovery), and by index (broadcast).
    EXPECT_EQ(PortixOk({"get", "192.168.77.5", "Width"}), "64\n");
    const std::string grab = PortixOk({"grab", "0", "-n", "3", "--json"});
    EXPECT_EQ(JsonNumber(grab, "completed"), 3) << grab;
}

TEST_F(PortixInteropTest, FramesWithZeroLineTrailersKeepTheLeadersHeight) {
    StartCamera({"--trailer-zero-lines", "--width", "64", "--height", "32"});
    const std::string folder = m_scratch.Path() + "/frames";
    const std::string grab =
        PortixOk({"grab", "0", "-n", "3", "-o", folder, "--format", "raw", "--json"});
    EXPECT_EQ(JsonNumber(grab, "saved"), 3) << grab;
    EXPECT_EQ(JsonNumber(grab, "unsaved"), 0) << grab;
    EXPECT_EQ(JsonNumber(grab, "height"), 32) << grab;
    EXPECT_EQ(ReadFile(folder + "/frame_000003.raw").size(), 64u * 32u);
}

TEST_F(PortixInteropTest, CameraWithoutTestPacketsNeedsAutoOrTheCheckOff) {
    StartCamera({"--no-test-packets", "--width", "64", "--height", "32"});
    const RUN_RESULT refused = Portix({"grab", "0", "-n", "2"});
    EXPECT_EQ(refused.status, 1) << refused.text;
    EXPECT_NE(refused.text.find("portix: grab: the camera sent no test packet of 1500 bytes"),
              std::string::npos)
        << refused.text;
    EXPECT_NE(refused.text.find("--packet-size auto"), std::string::npos);
    EXPECT_NE(refused.text.find("portix config set MTU_CHECK_ENABLED 0"), std::string::npos);

    const std::string kept = PortixOk({"grab", "0", "-n", "2", "--packet-size", "auto", "--json"});
    EXPECT_EQ(JsonNumber(kept, "completed"), 2) << kept;
    EXPECT_NE(kept.find("\"packetSizeSource\": \"kept\""), std::string::npos) << kept;
    EXPECT_EQ(JsonNumber(kept, "packetSize"), 1500) << kept;

    // With the check switched off (kept for this user's later runs) the default grab works.
    EXPECT_EQ(PortixOk({"config", "set", "MTU_CHECK_ENABLED", "0"}), "");
    EXPECT_EQ(PortixOk({"config", "get", "TLC_REGISTER_MTU_CHECK_ENABLED"}), "0\n");
    const std::string unchecked = PortixOk({"grab", "0", "-n", "2", "--json"});
    EXPECT_EQ(JsonNumber(unchecked, "completed"), 2) << unchecked;
    EXPECT_EQ(PortixOk({"config", "reset"}), "");
    EXPECT_EQ(Portix({"grab", "0", "-n", "1"}).status, 1) << "the check is back on";
}

TEST_F(PortixInteropTest, ConfigListsGetsSetsAndResetsTheEightSettings) {
    const std::string list = PortixOk({"config", "list"});
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 8) << list;
    EXPECT_NE(list.find("TLC_REGISTER_COMM_TIMEOUT         500\n"), std::string::npos) << list;
    EXPECT_EQ(PortixOk({"config", "set", "comm_timeout", "250"}), "");
    EXPECT_EQ(PortixOk({"config", "get", "COMM_TIMEOUT"}), "250\n");
    EXPECT_NE(PortixOk({"config", "list"}).find("250  (default 500)"), std::string::npos);
    const std::string json = PortixOk({"config", "get", "MAX_RETRANS_TIME", "--json"});
    EXPECT_EQ(JsonNumber(json, "value"), 200) << json;
    const RUN_RESULT readOnly = Portix({"config", "set", "DRIVER_TYPE_INUSE", "1"});
    EXPECT_EQ(readOnly.status, 1);
    EXPECT_NE(readOnly.text.find("TLC_REGISTER_DRIVER_TYPE_INUSE is read only"), std::string::npos);
    const RUN_RESULT unknown = Portix({"config", "get", "NOTHING"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.text.find("no setting 'NOTHING'"), std::string::npos);
    EXPECT_EQ(Portix({"config", "set", "COMM_TIMEOUT", "soon"}).status, 2);
    PortixOk({"config", "reset"});
    EXPECT_EQ(PortixOk({"config", "get", "COMM_TIMEOUT"}), "500\n");
}

TEST_F(PortixInteropTest, CameraWithoutMacOrModelGetsAUsableName) {
    StartCamera({"--mac", "00:00:00:00:00:00", "--model", ""});
    const std::string list = PortixOk({"list", "--json"});
    const std::string name =
        "VORN::::IP" + FormatIp(CVethLink::kCameraIp) + "::MAC00:00:00:00:00:00";
    EXPECT_NE(list.find(name), std::string::npos) << list;
    EXPECT_NE(PortixOk({"info", name}).find(FormatIp(CVethLink::kCameraIp)), std::string::npos);
    EXPECT_EQ(PortixOk({"get", "0", "Width"}), "640\n");
}

// Link with jumbo frames: auto finds 9000 bytes, and the camera's stream packets carry six
// times the bytes, so a frame takes a sixth of the packets. Measured by the packets' sizes,
// which a capture that misses some under load still shows.
TEST_F(PortixInteropTest, AutoPacketSizeTakesJumboFramesOnAJumboLink) {
    ASSERT_TRUE(m_link->SetMtu(9000));
    StartCamera({"--width", "640", "--height", "480"});
    const auto grab = [&](const std::vector<std::string>& extra, const std::string& file) {
        CPacketCapture capture(m_link->Host(), m_link->HostInterface(), file);
        std::vector<std::string> args{"grab", "0", "-n", "10", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string json = PortixOk(args);
        EXPECT_EQ(JsonNumber(json, "completed"), 10) << json;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the capture catches up
        capture.Stop();
        std::string lengths;
        RunCommand({"tshark", "-n", "-r", file, "-Y", "gvsp", "-T", "fields", "-e", "frame.len"},
                   &lengths, false);
        std::istringstream lines(lengths);
        double sum = 0;
        int count = 0;
        for (int length = 0; lines >> length; ++count) {
            sum += length;
        }
        return std::make_tuple(JsonNumber(json, "packetSize"), count, count != 0 ? sum / count : 0);
    };
    const auto [standardSize, standardPackets, standardMean] =
        grab({}, m_scratch.Path() + "/standard.pcap");
    const auto [jumboSize, jumboPackets, jumboMean] =
        grab({"--packet-size", "auto"}, m_scratch.Path() + "/jumbo.pcap");
    EXPECT_EQ(standardSize, 1500);
    EXPECT_EQ(jumboSize, 9000);
    ASSERT_GT(standardPackets, 100);
    ASSERT_GT(jumboPackets, 20);
    EXPECT_LE(standardMean, 1514);
    // 640x480 Mono8: 212 packets a frame at 1500 bytes, 37 at 9000.
    EXPECT_GT(jumboMean, 5 * standardMean) << jumboMean << " vs " << standardMean;
}

}  // namespace
