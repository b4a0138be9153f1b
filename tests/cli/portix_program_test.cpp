// The portix program end to end: the virtual camera program in one private network
// namespace, portix in another, joined by veth, with the capture filter installed in a
// temporary network configuration store. Every command runs as a user runs it, and its
// output, files and exit status are checked.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"
#include "tools/vcam/DescriptionFile.h"
#include "tools/vcam/FramePattern.h"

namespace {

using namespace testsupport;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A camera program on the camera side of a veth link and portix on the host side.
class PortixProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        ASSERT_TRUE(m_link.IsValid());
        m_bus = "Filter\\" + m_link.HostInterface();
    }

    void StartCamera(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{VCAM_PROGRAM, "--interface", m_link.CameraInterface()};
        argv.insert(argv.end(), options.begin(), options.end());
        m_camera = std::make_unique<CNamespaceProcess>(m_link.Camera(), argv);
        ASSERT_TRUE(m_camera->Started());
        ASSERT_TRUE(WaitForUdpPort(m_link.Camera(), 3956, 5000)) << m_camera->Output();
    }

    RUN_RESULT Portix(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"ip", "netns", "exec", m_link.Host().Name(), PORTIX_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, m_scratch.Path());
    }

    // A command that must succeed; its standard output.
    std::string PortixOk(const std::vector<std::string>& args) {
        const RUN_RESULT result = Portix(args);
        EXPECT_EQ(result.status, 0) << args[0] << ": " << result.err;
        EXPECT_EQ(result.err, "") << args[0];
        return result.out;
    }

    void InstallFilter() { PortixOk({"setup", "install"}); }

    CTempRegistry m_registry;  // the temporary network configuration store, for portix too
    CTempDir m_scratch;
    CVethLink m_link;
    std::unique_ptr<CNamespaceProcess> m_camera;
    std::string m_bus;
    const std::string m_cameraIp = FormatIp(CVethLink::kCameraIp);
};

TEST_F(PortixProgramTest, SetupThenListAndFindTheCameraByEveryKindOfName) {
    StartCamera();
    EXPECT_NE(PortixOk({"setup", "status"}).find("not installed"), std::string::npos);
    EXPECT_EQ(PortixOk({"list"}).find("VORN"), std::string::npos) << "no bus before install";
    InstallFilter();
    EXPECT_EQ(PortixOk({"setup", "status", "--json"}),
              "{\n  \"installed\": true,\n  \"bindings\": [\n    {\n      \"adapter\": \"" +
                  m_link.HostInterface() + "\",\n      \"bound\": true\n    }\n  ]\n}\n");

    const std::string list = PortixOk({"list", "--json"});
    const size_t nameAt = list.find("\"name\": \"VORN::VirtualCamera::MAC");
    ASSERT_NE(nameAt, std::string::npos) << list;
    const std::string name = list.substr(nameAt + 9, list.find('"', nameAt + 9) - nameAt - 9);
    // JSON spells the bus name's backslash as "\\".
    EXPECT_NE(list.find("\"name\": \"Filter\\\\" + m_link.HostInterface() + "\""),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("\"ip\": \"" + m_cameraIp + "\""), std::string::npos) << list;
    EXPECT_NE(PortixOk({"list"}).find("  0   " + name), std::string::npos);

    const std::string mac = name.substr(name.size() - 17);
    for (const std::string& device : {std::string("0"), m_cameraIp, mac, name}) {
        const std::string info = PortixOk({"info", device, "--json"});
        EXPECT_NE(info.find("\"name\": \"" + name + "\""), std::string::npos) << device;
        EXPECT_NE(info.find("\"mac\": \"" + mac + "\""), std::string::npos) << device;
        EXPECT_NE(info.find("\"url\": \"Local:VirtualCamera.xml;"), std::string::npos) << info;
    }

    // Unbound, the bus is gone; bound again, it is back.
    EXPECT_EQ(PortixOk({"setup", "unbind", m_link.HostInterface()}),
              "capture filter unbound from " + m_link.HostInterface() + "\n");
    EXPECT_NE(PortixOk({"list"}).find("no buses"), std::string::npos);
    PortixOk({"setup", "bind", m_link.HostInterface()});
    EXPECT_NE(PortixOk({"list", "--bus", m_bus}).find(name), std::string::npos);
    EXPECT_EQ(PortixOk({"setup", "uninstall"}), "capture filter removed\n");
}

TEST_F(PortixProgramTest, RegistersReadAndWritten) {
    StartCamera();
    InstallFilter();
    // The heartbeat timeout register: written, read back as a word and as bytes.
    EXPECT_EQ(PortixOk({"write", "0", "0x938", "4321", "--bus", m_bus}), "");
    EXPECT_EQ(PortixOk({"read", "0", "0x938", "--bus", m_bus}), "0x00000938  0x000010E1  (4321)\n");
    EXPECT_EQ(PortixOk({"read", "0", "0x938", "--json", "--bus", m_bus}),
              "{\n  \"address\": 2360,\n  \"count\": 4,\n  \"bytes\": \"000010e1\",\n"
              "  \"value\": 4321\n}\n");
    // The first URL register holds text.
    const std::string dump = PortixOk({"read", "0", "0x200", "6", "--bus", m_bus});
    EXPECT_EQ(dump, "0x00000200  4c 6f 63 61 6c 3a\n");  // "Local:"
}

TEST_F(PortixProgramTest, DescriptionFileAndFeatures) {
    StartCamera({"--zip"});
    InstallFilter();
    const std::string file = m_scratch.Path() + "/camera.xml";
    EXPECT_NE(PortixOk({"xml", "0", "-o", file, "--bus", m_bus}).find(".zip;"), std::string::npos);
    EXPECT_EQ(ReadFile(file), std::string(vcam::BuiltInDescription()))
        << "the zipped file arrives unpacked and whole";

    const std::string tree = PortixOk({"features", "0", "--bus", m_bus});
    EXPECT_EQ(tree.rfind("Root\n", 0), 0u) << tree.substr(0, 200);
    EXPECT_NE(tree.find("Width"), std::string::npos);
    const std::string json = PortixOk({"features", "0", "--json", "--bus", m_bus});
    EXPECT_NE(json.find("\"name\": \"Width\",\n"), std::string::npos);
    EXPECT_NE(json.find("\"value\": 640"), std::string::npos);

    EXPECT_EQ(PortixOk({"set", "0", "Width", "320", "--bus", m_bus}), "");
    EXPECT_EQ(PortixOk({"get", "0", "Width", "--bus", m_bus}), "320\n");
    const RUN_RESULT readOnly = Portix({"set", "0", "DeviceVendorName", "ACME", "--bus", m_bus});
    EXPECT_EQ(readOnly.status, 1);
    EXPECT_EQ(readOnly.err,
              "portix: set: feature 'DeviceVendorName' is not writable (access RO)\n");
    const RUN_RESULT missing = Portix({"get", "0", "NoSuchFeature", "--bus", m_bus});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "portix: get: no feature 'NoSuchFeature' in the camera's description file\n");
}

TEST_F(PortixProgramTest, GrabSavesTheFramesTheCameraSent) {
    StartCamera({"--width", "64", "--height", "32", "--fps", "100"});
    InstallFilter();
    const std::string folder = m_scratch.Path() + "/frames";
    const std::string json = PortixOk(
        {"grab", "0", "-n", "20", "-o", folder, "--format", "raw", "--json", "--bus", m_bus});
    EXPECT_NE(json.find("\"received\": 20,\n  \"completed\": 20,\n  \"incomplete\": 0,"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"pixelFormat\": \"Mono8\""), std::string::npos) << json;

    // Every file is one frame of the camera's pattern, and consecutive files are
    // consecutive frames.
    vcam::FRAME_FORMAT format;
    format.width = 64;
    format.height = 32;
    format.pixelFormat = 0x01080001;
    std::vector<uint64_t> indices;
    for (int n = 1; n <= 20; ++n) {
        char name[32];
        std::snprintf(name, sizeof(name), "/frame_%06d.raw", n);
        const std::string bytes = ReadFile(folder + name);
        ASSERT_EQ(bytes.size(), 64u * 32u) << name;
        for (uint64_t index = indices.empty() ? 0 : indices.back() + 1; index < 100000; ++index) {
            const std::vector<uint8_t> expected = vcam::GenerateFrame(format, index);
            if (std::memcmp(expected.data(), bytes.data(), bytes.size()) == 0) {
                indices.push_back(index);
                break;
            }
        }
        ASSERT_EQ(indices.size(), static_cast<size_t>(n)) << name << " is no frame it sent";
    }
    EXPECT_EQ(indices.back() - indices.front(), 19u) << "no frame skipped";
}

TEST_F(PortixProgramTest, GrabWritesPgmAndTiff) {
    StartCamera({"--width", "64", "--height", "32", "--pixel-format", "Mono16"});
    InstallFilter();
    const std::string folder = m_scratch.Path() + "/pgm";
    const std::string text =
        PortixOk({"grab", "0", "-n", "3", "-o", folder, "--format", "pgm", "--bus", m_bus});
    EXPECT_NE(text.find("grab: 3 of 3 frames (64x32 Mono16)"), std::string::npos) << text;
    EXPECT_NE(text.find("  completed   3\n  incomplete  0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("frames/s"), std::string::npos);
    EXPECT_NE(text.find("MB/s"), std::string::npos);
    const std::string pgm = ReadFile(folder + "/frame_000003.pgm");
    EXPECT_EQ(pgm.rfind("P5\n64 32\n65535\n", 0), 0u);
    EXPECT_EQ(pgm.size(), 15u + 64 * 32 * 2);

    const std::string tiffFolder = m_scratch.Path() + "/tiff";
    PortixOk({"grab", "0", "-n", "2", "-o", tiffFolder, "--bus", m_bus});
    EXPECT_EQ(ReadFile(tiffFolder + "/frame_000002.tiff").substr(0, 4), std::string("II*\0", 4));
}

TEST_F(PortixProgramTest, LostPacketsAreResent) {
    StartCamera({"--width", "320", "--height", "240", "--loss", "20", "--seed", "7"});
    InstallFilter();
    const std::string json = PortixOk({"grab", "0", "-n", "20", "--json", "--bus", m_bus});
    EXPECT_NE(json.find("\"completed\": 20,"), std::string::npos) << json;
    const size_t at = json.find("\"resendRequested\": ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stoull(json.substr(at + 19)), 0u) << json;
}

TEST_F(PortixProgramTest, IncompleteOrMissingFramesFailTheGrab) {
    // Nearly every packet dropped: blocks complete on their deadlines, incomplete.
    StartCamera({"--width", "320", "--height", "240", "--loss", "600", "--seed", "3"});
    InstallFilter();
    const RUN_RESULT lossy = Portix({"grab", "0", "-n", "5", "--timeout", "3000", "--bus", m_bus});
    EXPECT_EQ(lossy.status, 3) << lossy.out << lossy.err;
    EXPECT_NE(lossy.out.find("grab: "), std::string::npos) << "the summary comes first";
    EXPECT_EQ(std::count(lossy.err.begin(), lossy.err.end(), '\n'), 1) << lossy.err;
    EXPECT_EQ(lossy.err.rfind("portix: grab: ", 0), 0u) << lossy.err;

    m_camera.reset();
    StartCamera({"--loss", "1000"});
    const RUN_RESULT silent = Portix({"grab", "0", "-n", "5", "--timeout", "1000", "--bus", m_bus});
    EXPECT_EQ(silent.status, 3) << silent.err;
    EXPECT_NE(silent.err.find("no frame for 1000 ms; 0 of 5 frames arrived"), std::string::npos)
        << silent.err;
}

TEST_F(PortixProgramTest, FailuresAreOneLineWithTheirExitStatus) {
    StartCamera();
    InstallFilter();
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{"info", "7"}, 1, "portix: info: no camera with index 7 (see 'portix list')\n"},
        {{"info", "10.213.0.77"}, 1, "portix: info: no camera with IP address 10.213.0.77"},
        {{"list", "--bus", "Filter\\nothing"},
         1,
         "portix: list: no bus 'Filter\\nothing' (buses: "},
        {{"setup", "bind", "nothing0"},
         1,
         "portix: setup: no adapter 'nothing0' below the capture filter"},
        {{"read", "0"},
         2,
         "portix: missing arguments; usage: portix read DEVICE ADDR [COUNT]\n"
         "Try 'portix --help'.\n"},
        {{"grab", "0", "--format", "gif"}, 2, "portix: bad format 'gif'"},
    };
    for (const auto& test : cases) {
        const RUN_RESULT result = Portix(test.args);
        EXPECT_EQ(result.status, test.status) << test.args[0] << ": " << result.err;
        EXPECT_EQ(result.err.rfind(test.err, 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(Portix({"--help"}).status, 0);
    EXPECT_NE(PortixOk({"grab", "--help"}).find("Usage: portix grab DEVICE"), std::string::npos);
}

// Without root and without a store of its own, portix says that the system's network
// configuration needs root. Nothing here touches a network.
TEST(PortixSetupTest, ChangingTheSystemStoreNeedsRoot) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run portix as another user";
    }
    CTempDir scratch;
    chmod(scratch.Path().c_str(), 0777);
    const RUN_RESULT result =
        RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-u",
                    "LUMENAR_SYSTEM_REGISTRY", "HOME=/nonexistent",
                    "LUMENAR_USER_REGISTRY=" + scratch.Path(), PORTIX_PROGRAM, "setup", "install"},
                   scratch.Path());
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("needs root: run it with sudo, or point LUMENAR_SYSTEM_REGISTRY at "
                              "a writable folder"),
              std::string::npos)
        << result.err;
}

}  // namespace
