// The portix program end to end: the virtual camera program in one private network
// namespace, portix in another, joined by veth, with the capture filter installed in a
// temporary network configuration store. Every command runs as a user runs it, and its
// output, files and exit status are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Registry.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"
#include "tools/vcam/DescriptionFile.h"
#include "tools/vcam/FramePattern.h"

namespace {

using namespace testsupport;

// A file that cannot be opened gives an empty string rather than an error, so a missing file shows
// up in the callers' size and content checks.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A camera program on the camera side of a veth link and portix on the host side.
class PortixProgramTest : public ::testing::Test {
protected:
    // An ASSERT that fails here is fatal to the set-up, and gtest then skips the test body. No
    // camera is started and no filter installed: tests choose their own camera options, and some
    // look at the state before the install.
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        ASSERT_TRUE(m_link.IsValid());
        m_bus = "Filter\\" + m_link.HostInterface();
    }

    // Returns once UDP port 3956, where GigE Vision cameras take control requests, is open in the
    // camera's namespace, so a portix command run right after it finds the camera listening. The
    // options follow the interface on the camera's command line.
    void StartCamera(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{VCAM_PROGRAM, "--interface", m_link.CameraInterface()};
        argv.insert(argv.end(), options.begin(), options.end());
        m_camera = std::make_unique<CNamespaceProcess>(m_link.Camera(), argv);
        ASSERT_TRUE(m_camera->Started());
        ASSERT_TRUE(WaitForUdpPort(m_link.Camera(), 3956, 5000)) << m_camera->Output();
    }

    // Runs portix to its end inside the host namespace, where it sees only the host side of the
    // link. Nothing is checked here, so tests call it directly for commands that are meant to fail
    // and go through PortixOk for the rest.
    RUN_RESULT Portix(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"ip", "netns", "exec", m_link.Host().Name(), PORTIX_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, m_scratch.Path());
    }

    // A command that must succeed; its standard output.
    std::string PortixOk(const std::vector<std::string>& args) {
        // The checks are EXPECT because gtest's ASSERT macros need a function that returns void.
        // Standard error has to be empty as well: a command that succeeds with a warning fails the
        // test.
        const RUN_RESULT result = Portix(args);
        EXPECT_EQ(result.status, 0) << args[0] << ": " << result.err;
        EXPECT_EQ(result.err, "") << args[0];
        return result.out;
    }

    // Has to run before any command that uses a "Filter\" bus: until then portix lists no buses at
    // all. The output is dropped, but PortixOk still checks the status.
    void InstallFilter() { PortixOk({"setup", "install"}); }

    CTempRegistry m_registry;  // the temporary network configuration store, for portix too
    CTempDir m_scratch;
    CVethLink m_link;
    // Declared after m_link, so it is destroyed before it: the camera process goes first, then the
    // link whose namespace it runs in. The store, declared first, goes last.
    std::unique_ptr<CNamespaceProcess> m_camera;
    // The full bus name as --bus takes it, with a single backslash between "Filter" and the host
    // interface. SetUp fills it in once the link is known to be valid.
    std::string m_bus;
    const std::string m_cameraIp = FormatIp(CVethLink::kCameraIp);
};

// Follows the filter through its states: not installed, installed, unbound, bound again, removed.
// Each command is a process of its own, so the state is carried from step to step in the temporary
// store, and the order of the steps matters.
TEST_F(PortixProgramTest, SetupThenListAndFindTheCameraByEveryKindOfName) {
    StartCamera();
    EXPECT_NE(PortixOk({"setup", "status"}).find("not installed"), std::string::npos);
    EXPECT_NE(PortixOk({"list"}).find("no buses"), std::string::npos) << "none before install";
    InstallFilter();
    // Compared whole, so the order of the keys, the indentation and the final newline are all part
    // of what is checked. No bind command has run yet: the install alone has bound the adapter.
    EXPECT_EQ(PortixOk({"setup", "status", "--json"}),
              "{\n  \"installed\": true,\n  \"bindings\": [\n    {\n      \"adapter\": \"" +
                  m_link.HostInterface() +
                  "\",\n      \"bound\": true,\n      \"link\": \"up\"\n    }\n  ]\n}\n");

    const std::string list = PortixOk({"list", "--json"});
    // The bus has a "name" field too, so the search includes the start of the camera's name.
    const size_t nameAt = list.find("\"name\": \"VORN::VirtualCamera::MAC");
    ASSERT_NE(nameAt, std::string::npos) << list;
    // The 9 skipped characters are `"name": "`, and the name runs up to the next quote. Its last
    // 17 characters are the MAC address, six pairs of hex digits and five separators, which is how
    // the address is cut out below.
    const std::string name = list.substr(nameAt + 9, list.find('"', nameAt + 9) - nameAt - 9);
    // JSON spells the bus name's backslash as "\\".
    EXPECT_NE(list.find("\"name\": \"Filter\\\\" + m_link.HostInterface() + "\""),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("\"ip\": \"" + m_cameraIp + "\""), std::string::npos) << list;
    // Each camera's identity, addresses and access state, as text and as JSON.
    const std::string mac = name.substr(name.size() - 17);
    const std::string text = PortixOk({"list"});
    // The spaces between the columns in the next check are part of the match, so a change to a
    // column's width in the listing has to be made here too.
    EXPECT_NE(text.find("(link up)"), std::string::npos) << text;
    EXPECT_NE(text.find("  0   VORN        VirtualCamera       VC000001          " + mac),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(m_cameraIp), std::string::npos) << text;
    EXPECT_NE(text.find("255.255.255.0    available"), std::string::npos) << text;
    for (const char* field :
         {"\"serial\": \"VC000001\"", "\"subnet\": \"255.255.255.0\"", "\"access\": \"available\"",
          "\"vendor\": \"VORN\"", "\"link\": \"up\""}) {
        EXPECT_NE(list.find(field), std::string::npos) << field << " in " << list;
    }

    // Index, IP address, MAC address, full name and serial number must all lead to the same
    // camera, which is why the name and the MAC are compared for each of them.
    for (const std::string& device :
         {std::string("0"), m_cameraIp, mac, name, std::string("VC000001")}) {
        const std::string info = PortixOk({"info", device, "--json"});
        EXPECT_NE(info.find("\"name\": \"" + name + "\""), std::string::npos) << device;
        EXPECT_NE(info.find("\"mac\": \"" + mac + "\""), std::string::npos) << device;
        // The description is offered as plain .xml because the camera was started without --zip;
        // with that option the URL names a .zip file.
        EXPECT_NE(info.find("\"url\": \"Local:VirtualCamera.xml;"), std::string::npos) << info;
    }

    // Unbound, the bus is gone; bound again, it is back.
    EXPECT_EQ(PortixOk({"setup", "unbind", m_link.HostInterface()}),
              "capture filter unbound from " + m_link.HostInterface() + "\n");
    // Having no bus is not an error: PortixOk also checks that the command exits with 0, as it did
    // before the install.
    EXPECT_NE(PortixOk({"list"}).find("no buses"), std::string::npos);
    PortixOk({"setup", "bind", m_link.HostInterface()});
    // The bus by its full name or by the interface name alone.
    EXPECT_NE(PortixOk({"list", "--bus", m_bus, "--json"}).find(name), std::string::npos);
    EXPECT_NE(PortixOk({"info", "0", "--bus", m_link.HostInterface(), "--json"}).find(name),
              std::string::npos);
    EXPECT_EQ(PortixOk({"setup", "uninstall"}), "capture filter removed\n");
}

// Every command is a separate portix process, so a value that reads back was kept by the camera
// and not by portix.
TEST_F(PortixProgramTest, RegistersReadAndWritten) {
    StartCamera();
    InstallFilter();
    // The heartbeat timeout register: written, read back as a word and as bytes.
    EXPECT_EQ(PortixOk({"write", "0", "0x938", "4321", "--bus", m_bus}), "");
    // 4321 is 0x10E1 (4096 + 225). With no count given, one 32-bit word is read and shown in hex
    // and in decimal.
    EXPECT_EQ(PortixOk({"read", "0", "0x938", "--bus", m_bus}), "0x00000938  0x000010E1  (4321)\n");
    // In JSON the address is decimal, 0x938 being 2360, and the bytes come in the order of the
    // register, most significant first: 00 00 10 e1.
    EXPECT_EQ(PortixOk({"read", "0", "0x938", "--json", "--bus", m_bus}),
              "{\n  \"address\": 2360,\n  \"count\": 4,\n  \"bytes\": \"000010e1\",\n"
              "  \"value\": 4321\n}\n");
    // The first URL register holds text.
    const std::string dump = PortixOk({"read", "0", "0x200", "6", "--bus", m_bus});
    // Six bytes are not a whole number of 32-bit words, yet exactly six are shown. With a count
    // given, the output is a byte dump without the decimal value.
    EXPECT_EQ(dump, "0x00000200  4c 6f 63 61 6c 3a\n");  // "Local:"
}

TEST_F(PortixProgramTest, DescriptionFileAndFeatures) {
    StartCamera({"--zip"});
    InstallFilter();
    const std::string file = m_scratch.Path() + "/camera.xml";
    // The command reports the URL, which names the zip, while the file it writes is the XML from
    // inside it. The comparison below is with the text the camera program has built in.
    EXPECT_NE(PortixOk({"xml", "0", "-o", file, "--bus", m_bus}).find(".zip;"), std::string::npos);
    EXPECT_EQ(ReadFile(file), std::string(vcam::BuiltInDescription()))
        << "the zipped file arrives unpacked and whole";

    const std::string tree = PortixOk({"features", "0", "--bus", m_bus});
    // rfind with position 0 can only match at the very start, so this means "begins with". The
    // same form is used for error texts further down.
    EXPECT_EQ(tree.rfind("Root\n", 0), 0u) << tree.substr(0, 200);
    EXPECT_NE(tree.find("Width"), std::string::npos);
    const std::string json = PortixOk({"features", "0", "--json", "--bus", m_bus});
    EXPECT_NE(json.find("\"name\": \"Width\",\n"), std::string::npos);
    EXPECT_NE(json.find("\"value\": 640"), std::string::npos);

    EXPECT_EQ(PortixOk({"set", "0", "Width", "320", "--bus", m_bus}), "");
    // Read back by a second process, so the new width has outlived the connection that set it.
    EXPECT_EQ(PortixOk({"get", "0", "Width", "--bus", m_bus}), "320\n");
    const RUN_RESULT readOnly = Portix({"set", "0", "DeviceVendorName", "ACME", "--bus", m_bus});
    EXPECT_EQ(readOnly.status, 1);
    EXPECT_EQ(readOnly.err,
              "portix: set: feature 'DeviceVendorName' is not writable (access RO)\n");
    // An unknown feature gives status 1, like other requests that are well formed but cannot be
    // met. Status 2 is kept for command lines that portix cannot accept.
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
    // The three counters are matched as one block, newlines included, so their order in the JSON
    // is checked along with their values.
    EXPECT_NE(json.find("\"received\": 20,\n  \"completed\": 20,\n  \"incomplete\": 0,"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"pixelFormat\": \"Mono8\""), std::string::npos) << json;

    // Every file is one frame of the camera's pattern, and consecutive files are
    // consecutive frames.
    vcam::FRAME_FORMAT format;
    // These fields must agree with the options given to StartCamera, because GenerateFrame's
    // output is compared with the files byte for byte.
    format.width = 64;
    format.height = 32;
    format.pixelFormat = 0x01080001;
    std::vector<uint64_t> indices;
    for (int n = 1; n <= 20; ++n) {
        char name[32];
        // The number is padded to six digits and starts at 1: the first file is
        // "/frame_000001.raw", 17 characters, which fits the buffer with room to spare.
        std::snprintf(name, sizeof(name), "/frame_%06d.raw", n);
        const std::string bytes = ReadFile(folder + name);
        // Must stop the test on a mismatch: the comparison below takes its length from the file,
        // so an empty file would compare equal to any frame, and one that is too long would read
        // past the expected frame.
        ASSERT_EQ(bytes.size(), 64u * 32u) << name;
        // The first file is searched from index 0, since the grab need not begin with the camera's
        // first frame. Each later file is searched from one past the previous match: if the first
        // is frame 3, the second is looked for from 4 on. A repeated or reordered frame therefore
        // does not match its old index. The upper bound ends the search for a file that matches
        // nothing.
        for (uint64_t index = indices.empty() ? 0 : indices.back() + 1; index < 100000; ++index) {
            const std::vector<uint8_t> expected = vcam::GenerateFrame(format, index);
            if (std::memcmp(expected.data(), bytes.data(), bytes.size()) == 0) {
                indices.push_back(index);
                break;
            }
        }
        // A file that matched nothing leaves the list one short, so the test stops at the first
        // such file.
        ASSERT_EQ(indices.size(), static_cast<size_t>(n)) << name << " is no frame it sent";
    }
    // The 20 indices rise strictly, so a span of 19 leaves no room for a gap between any two of
    // them.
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
    // The header's maximum of 65535 is what tells a PGM reader that each sample takes two bytes.
    EXPECT_EQ(pgm.rfind("P5\n64 32\n65535\n", 0), 0u);
    // The header is 15 bytes long (3 + 6 + 6) and the pixels take 64 * 32 * 2 = 4096, 4111 in all.
    EXPECT_EQ(pgm.size(), 15u + 64 * 32 * 2);

    const std::string tiffFolder = m_scratch.Path() + "/tiff";
    // No --format is given here, so this also checks that TIFF is the default.
    PortixOk({"grab", "0", "-n", "2", "-o", tiffFolder, "--bus", m_bus});
    // "II" marks a little-endian TIFF and "*" with the zero byte is its magic number 42. The
    // length 4 has to be passed, or the string would end before the zero byte. A missing file
    // gives an empty string here and fails the comparison.
    EXPECT_EQ(ReadFile(tiffFolder + "/frame_000002.tiff").substr(0, 4), std::string("II*\0", 4));
}

// --loss counts in thousandths, as 10 is one percent in the dedicated-NIC test: 20 drops about two
// packets in a hundred.
TEST_F(PortixProgramTest, LostPacketsAreResent) {
    StartCamera({"--width", "320", "--height", "240", "--loss", "20", "--seed", "7"});
    InstallFilter();
    const std::string json = PortixOk({"grab", "0", "-n", "20", "--json", "--bus", m_bus});
    EXPECT_NE(json.find("\"completed\": 20,"), std::string::npos) << json;
    const size_t at = json.find("\"resendRequested\": ");
    ASSERT_NE(at, std::string::npos);
    // The 19 skipped characters are `"resendRequested": `, and stoull stops at the comma or
    // newline after the number. Without this check the test would also pass if no packet had been
    // lost, as all 20 frames would be complete anyway.
    EXPECT_GT(std::stoull(json.substr(at + 19)), 0u) << json;
}

TEST_F(PortixProgramTest, IncompleteOrMissingFramesFailTheGrab) {
    // Most packets dropped, and the engine held to the classic limit of 20 packets asked for
    // per block (by default a block asks for all it lost): blocks complete on their
    // deadlines, incomplete.
    auto key = platform::CRegistryKey::Open(platform::Hive::LocalMachine,
                                            "SYSTEM\\CurrentControlSet\\Services\\SVPATHD", true);
    ASSERT_TRUE(key.has_value());
    // Written before the grab starts, into the temporary store that portix also uses, so the limit
    // holds for this test alone.
    ASSERT_TRUE(key->SetDword("ResendLimit", 20));
    StartCamera({"--width", "320", "--height", "240", "--loss", "600", "--seed", "3"});
    InstallFilter();
    const RUN_RESULT lossy = Portix({"grab", "0", "-n", "5", "--timeout", "3000", "--bus", m_bus});
    // Status 3 means that the grab ran but did not bring every frame whole. The summary goes to
    // standard output and the reason, as a single line, to standard error.
    EXPECT_EQ(lossy.status, 3) << lossy.out << lossy.err;
    EXPECT_NE(lossy.out.find("grab: "), std::string::npos) << "the summary comes first";
    EXPECT_EQ(std::count(lossy.err.begin(), lossy.err.end(), '\n'), 1) << lossy.err;
    EXPECT_EQ(lossy.err.rfind("portix: grab: ", 0), 0u) << lossy.err;

    // The old camera must be gone before the next one starts. StartCamera alone would create the
    // new process first and only then destroy the old one, leaving both on the same interface for
    // a moment.
    m_camera.reset();
    StartCamera({"--loss", "1000"});
    // With 1000 in a thousand every stream packet is dropped, but control requests are still
    // answered: the grab gets as far as waiting for frames and ends on its own timeout.
    const RUN_RESULT silent = Portix({"grab", "0", "-n", "5", "--timeout", "1000", "--bus", m_bus});
    EXPECT_EQ(silent.status, 3) << silent.err;
    EXPECT_NE(silent.err.find("no frame for 1000 ms; 0 of 5 frames arrived"), std::string::npos)
        << silent.err;
}

TEST_F(PortixProgramTest, FailuresAreOneLineWithTheirExitStatus) {
    StartCamera();
    InstallFilter();
    // err is compared with the start of standard error, not the whole of it. Entries that stop
    // short, such as the one with the list of buses, leave out a tail that depends on the names of
    // the run.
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
        // On failure standard output stays empty, so a script that reads it does not take an error
        // text for data.
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(Portix({"--help"}).status, 0);
    EXPECT_NE(PortixOk({"grab", "--help"}).find("Usage: portix grab DEVICE"), std::string::npos);
}

// Without root and without a store of its own, portix says that the system's network
// configuration needs root. Nothing here touches a network.
TEST(PortixSetupTest, ChangingTheSystemStoreNeedsRoot) {
    // Only root can switch to another user, which setpriv does below.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run portix as another user";
    }
    CTempDir scratch;
    // The user that portix runs as below is not the owner of this folder and needs write access to
    // it, as its user store is placed there.
    chmod(scratch.Path().c_str(), 0777);
    // The variable for the system store is removed from the environment, since a store named there
    // would be used in place of the system's and no root would be needed. Clearing the groups
    // takes away what the process would keep of root's group rights.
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

namespace {

using namespace testsupport;

// One row of a RunCases table: a command, its exit status and the text to look for in each stream.
struct COMMAND_CASE {
    std::vector<std::string> args;
    int status;
    std::string out;  // expected within standard output ("" with status 0: empty output)
    std::string err;  // expected within standard error ("": nothing on it)
};

class PortixCommandsTest : public PortixProgramTest {
protected:
    // Runs the rows in order, each as a new portix process against the same camera, so a row can
    // rely on what earlier rows set. The checks are EXPECT: a row that fails does not keep the
    // others from running.
    void RunCases(const std::vector<COMMAND_CASE>& cases) {
        for (const COMMAND_CASE& test : cases) {
            std::string line;
            for (const std::string& arg : test.args) {
                line += arg + " ";
            }
            const RUN_RESULT result = Portix(test.args);
            EXPECT_EQ(result.status, test.status) << line << "\n" << result.out << result.err;
            // An empty out demands silence only when the status is 0. For a command that should
            // fail, the branch below searches for the empty string, which is found in any output,
            // so such a row says nothing about standard output.
            if (test.out.empty() && test.status == 0) {
                EXPECT_EQ(result.out, "") << line;
            } else {
                EXPECT_NE(result.out.find(test.out), std::string::npos)
                    << line << "\nstdout: " << result.out;
            }
            if (test.err.empty()) {
                EXPECT_EQ(result.err, "") << line;
            } else {
                EXPECT_NE(result.err.find(test.err), std::string::npos)
                    << line << "\nstderr: " << result.err;
                // An error has to be exactly one line, whatever the row looks for in it.
                EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
                    << "one line: " << result.err;
            }
        }
    }

    // The camera's answer to one more portix, run in the background in the host namespace.
    std::unique_ptr<CNamespaceProcess> PortixInBackground(const std::vector<std::string>& args) {
        // Needs no "ip netns exec", because CNamespaceProcess is given the namespace itself. The
        // caller owns the process and has to check Started().
        std::vector<std::string> argv{PORTIX_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<CNamespaceProcess>(m_link.Host(), argv);
    }

    // Waits (bounded, 20 s) until a file exists.
    static bool WaitForFile(const std::string& path) {
        // 1000 rounds of 20 ms make the 20 seconds. Only the file's existence is tested, so it may
        // still be being written when this returns.
        for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::filesystem::exists(path);
    }

    // Waits (bounded) until the program has ended; its exit status.
    static int WaitForExit(CNamespaceProcess& process, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (process.Running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Also reached when the time is up: a program that hangs is then stopped, and the test
        // fails on its status instead of waiting for ever.
        return process.Stop();
    }
};

TEST_F(PortixCommandsTest, ValuesFeaturesAndHelpAsUsersTypeThem) {
    StartCamera();
    InstallFilter();
    const std::string& b = m_bus;
    // The order of the rows matters. The width of 320 set near the top is what the get, JSON and
    // features rows expect. Writing -1 stores all 32 bits set, which reads back as 4294967295, and
    // 3000 is written afterwards so that the later rows run with an ordinary heartbeat timeout. In
    // the last row the line at 0x10 shows eight bytes before the marks begin, which puts the first
    // refused word at 0x10 + 8 = 0x18.
    RunCases({
        {{"--version"}, 0, "portix ", ""},
        {{"help", "grab"}, 0, "Usage: portix grab DEVICE", ""},
        {{"read", "--help"}, 0, "--bus BUS", ""},
        // Several features in one call; negative values are values, not options.
        {{"set", "0", "Width=320", "Height=240", "--bus", b}, 0, "", ""},
        {{"get", "0", "Width", "Height", "--bus", b}, 0, "Width = 320\nHeight = 240\n", ""},
        {{"set", "0", "Gain", "-1", "--bus", b}, 1, "", "cannot set feature 'Gain' to '-1'"},
        {{"set", "0", "Gain=-1", "--bus", b}, 1, "", "cannot set feature 'Gain' to '-1'"},
        {{"write", "0", "0x938", "-1", "--bus", b}, 0, "", ""},
        {{"read", "0", "0x938", "--bus", b}, 0, "0x00000938  0xFFFFFFFF  (4294967295)", ""},
        {{"write", "0", "0x938", "3000", "--bus", b}, 0, "", ""},
        // Types, ranges, units, entries; addresses and booleans in their own forms.
        {{"get", "0", "GevCurrentIPAddress", "--bus", b}, 0, m_cameraIp + "\n", ""},
        {{"get", "0", "GevGVCPHeartbeatDisable", "--bus", b}, 0, "false\n", ""},
        {{"get", "0", "GevGVCPHeartbeatDisable", "--json", "--bus", b}, 0, "\"value\": false", ""},
        {{"get", "0", "Width", "--json", "--bus", b},
         0,
         "\"value\": 320,\n  \"min\": 16,\n  \"max\": ",
         ""},
        {{"get", "0", "Gain", "--json", "--bus", b}, 0, "\"unit\": \"dB\"", ""},
        {{"get", "0", "PixelFormat", "--json", "--bus", b}, 0, "\"entries\": [\n    \"Mono8\"", ""},
        {{"features", "0", "--bus", b}, 0, "RW  Integer  320  [16..", ""},
        // What the camera refuses is named by its status.
        {{"write", "0", "0x0", "1", "--bus", b}, 1, "", "the camera refused it: GEV_STATUS_"},
        {{"read", "0", "0xFFFFFF00", "8", "--bus", b}, 1, "", "the camera refused it: GEV_STATUS_"},
        // What can be read is shown; refused words are marked and named.
        {{"read", "0", "0", "32", "--bus", b},
         1,
         "0x00000010  00 00 00 07 00 00 00 05 ?? ?? ?? ??",
         "the first at 0x00000018: the camera refused it: GEV_STATUS_INVALID_ADDRESS (0x8003"},
    });
    // Kept out of the table because the form is checked, not a known text: 17 characters of
    // address and the newline make 18, and the first separator stands at index 2.
    const RUN_RESULT mac = Portix({"get", "0", "GevMACAddress", "--bus", b});
    EXPECT_EQ(mac.status, 0) << mac.err;
    EXPECT_EQ(mac.out.size(), 18u) << mac.out;
    EXPECT_EQ(mac.out[2], ':') << mac.out;
}

}  // namespace

namespace {

TEST_F(PortixCommandsTest, ControlHeldElsewhereAndGrabInterrupted) {
    StartCamera({"--width", "64", "--height", "32", "--fps", "50"});
    InstallFilter();
    // Another portix holds control while it grabs.
    // Two discoveries at once would share the discovery port: the first frame saved says the
    // holder is past its own.
    const std::string folder = m_scratch.Path() + "/held";
    // The frame count is far beyond what the camera can send during the test, so the holder keeps
    // control until it is interrupted.
    std::unique_ptr<CNamespaceProcess> holder = PortixInBackground(
        {"grab", "0", "-n", "100000000", "-o", folder, "--format", "raw", "--bus", m_bus});
    ASSERT_TRUE(holder->Started());
    ASSERT_TRUE(WaitForFile(folder + "/frame_000001.raw")) << holder->Output();
    const std::string info = Portix({"info", "0", "--json", "--bus", m_bus}).out;
    const std::string hostIp = FormatIp(CVethLink::kHostIp);
    EXPECT_NE(info.find("\"access\": \"read-only\""), std::string::npos) << info;
    EXPECT_NE(info.find("\"controller\": \"" + hostIp + "\""), std::string::npos) << info;
    // Both programs run in the host namespace, so the "other" host named in the message is this
    // host's own address.
    const std::string held = "another host holds control of the camera (at " + hostIp + ")";
    RunCases({
        {{"info", "0", "--bus", m_bus}, 0, "read-only (another host holds control: " + hostIp, ""},
        {{"set", "0", "Width", "320", "--bus", m_bus}, 1, "", held},
        {{"write", "0", "0x938", "1000", "--bus", m_bus}, 1, "", held},
        {{"grab", "0", "-n", "1", "--bus", m_bus}, 1, "", "cannot grab: " + held},
        {{"list", "--bus", m_bus}, 0, "controlled by " + hostIp, ""},
    });
    // Ctrl-C ends the grab with its summary and one line saying so.
    EXPECT_EQ(holder->Stop(SIGINT), 130);
    // The 130 is 128 plus 2, the number of SIGINT, as shells report it. The output is read after
    // the stop so that it includes the closing summary.
    const std::string output = holder->Output();
    EXPECT_NE(output.find("grab: "), std::string::npos) << output;
    EXPECT_NE(output.find("portix: grab: interrupted after "), std::string::npos) << output;
    // The first and the last occurrence are the same, so the word appears once.
    EXPECT_EQ(output.find("interrupted"), output.rfind("interrupted")) << "said once: " << output;
}

TEST_F(PortixCommandsTest, CameraLostDuringGrabStopsIt) {
    StartCamera({"--width", "64", "--height", "32", "--fps", "50"});
    InstallFilter();
    const std::string folder = m_scratch.Path() + "/lost";
    std::unique_ptr<CNamespaceProcess> grab = PortixInBackground(
        {"grab", "0", "-n", "100000000", "--timeout", "60000", "-o", folder, "--bus", m_bus});
    // The grab's own frame timeout is 60 s, longer than the 30 s waited below, so what ends it in
    // time is the missing heartbeat answer and not the lack of frames.
    ASSERT_TRUE(grab->Started());
    // Once frames arrive, the camera vanishes.
    ASSERT_TRUE(WaitForFile(folder + "/frame_000002.tiff")) << grab->Output();
    // A frozen process keeps its socket open, so requests to it simply go unanswered; had it been
    // killed, the system could have reported the closed port.
    m_camera->Signal(SIGSTOP);
    // Status 4 stands for a camera that no longer answers, as opposed to 3 for frames that are
    // missing or incomplete.
    EXPECT_EQ(WaitForExit(*grab, 30), 4) << grab->Output();
    const std::string output = grab->Output();
    EXPECT_NE(output.find("grab: "), std::string::npos) << "the summary still comes" << output;
    EXPECT_NE(output.find("portix: grab: camera lost: it stopped answering its heartbeat"),
              std::string::npos)
        << output;
    // A stopped process does not act on an ordinary termination signal until it is continued, so
    // the camera is woken before the fixture is torn down.
    m_camera->Signal(SIGCONT);
}

// A camera that answers discovery but then falls silent: info says it does not answer and
// exits with status 4. The camera is frozen while the discovery still waits for late answers.
TEST_F(PortixCommandsTest, ACameraThatStopsAnsweringIsReportedAsNotAnswering) {
    // Each discovery runs from a port of its own in the control range; it is the first port
    // of that range the program opens.
    constexpr uint16_t kFirstControlPort = 50000;
    constexpr uint16_t kLastControlPort = 59999;
    StartCamera();
    InstallFilter();
    std::string output;
    int status = -1;
    // The freeze has to fall between the camera's answer and the end of the discovery, which a
    // loaded machine can miss, so there are up to three attempts. The starting status of -1 lets
    // the first one run.
    for (int attempt = 0; attempt < 3 && status != 4; ++attempt) {
        // Wakes the camera that the previous attempt froze; in the first round it changes nothing.
        m_camera->Signal(SIGCONT);
        std::unique_ptr<CNamespaceProcess> info = PortixInBackground({"info", "0", "--bus", m_bus});
        // The discovery port is open while the discovery runs; the camera answers at once,
        // and the discovery waits 1.1 s for more answers after that.
        ASSERT_TRUE(WaitForUdpPortIn(m_link.Host(), kFirstControlPort, kLastControlPort, 10000))
            << info->Output();
        // Long enough for the camera's answer to arrive and well within the 1.1 s that the
        // discovery goes on waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m_camera->Signal(SIGSTOP);
        status = WaitForExit(*info, 30);
        output = info->Output();
    }
    m_camera->Signal(SIGCONT);
    EXPECT_EQ(status, 4) << output;
    EXPECT_NE(output.find("portix: info: camera VORN::VirtualCamera::MAC"), std::string::npos)
        << output;
    EXPECT_NE(output.find("answers discovery but not control requests (timeout)"),
              std::string::npos)
        << output;
    // The message is meant for users, so no internal error name may appear in it.
    EXPECT_EQ(output.find("GC_ERR_"), std::string::npos) << output;
}

TEST_F(PortixCommandsTest, LinkDownAndSocketBus) {
    StartCamera();
    InstallFilter();
    // A socket bus carries control traffic only.
    setenv("PORTIX_SOCKET_BUSES", "1", 1);
    // The variable is set in the test's own environment, which portix inherits, and is removed
    // right after so that the later commands run without it.
    const RUN_RESULT socket = Portix({"grab", "0", "--bus", "Socket\\" + m_link.HostInterface()});
    unsetenv("PORTIX_SOCKET_BUSES");
    EXPECT_EQ(socket.status, 1) << socket.err;
    EXPECT_NE(socket.err.find("a socket bus carries control traffic only"), std::string::npos)
        << socket.err;

    // Everything below depends on the link being down, so a failure of this command ends the test.
    ASSERT_EQ(RunProgram(
                  {"ip", "-n", m_link.Host().Name(), "link", "set", m_link.HostInterface(), "down"},
                  m_scratch.Path())
                  .status,
              0);
    // The bus is still listed, with its state, but the command fails because no camera could be
    // looked for.
    const RUN_RESULT down = Portix({"list"});
    EXPECT_EQ(down.status, 1) << down.out << down.err;
    EXPECT_NE(down.out.find("(link down)"), std::string::npos) << down.out;
    EXPECT_NE(down.err.find("no camera can be listed: the link of the bus is down"),
              std::string::npos)
        << down.err;
    // The adapter stays bound while its link is down, and setup status still exits with 0.
    EXPECT_NE(PortixOk({"setup", "status"}).find("bound, link down"), std::string::npos);
}

// Needs neither a namespace nor a fixture: each of these command lines makes the program print its
// text and exit at once.
TEST(VcamProgramTest, CommandLineAsUsersExpect) {
    CTempDir scratch;
    const struct {
        std::vector<std::string> args;
        int status;
        const char* text;
    } cases[] = {
        {{"--frobnicate"}, 2, "vcam: unknown option --frobnicate"},
        {{"--frobnicate", "x"}, 2, "vcam: unknown option --frobnicate"},
        {{"--version"}, 0, "vcam "},
        {{"--address", "127.0.0.1", "--netmask", "255.0.255.0"}, 2, "not an IPv4 netmask"},
        {{"--address", "127.0.0.1", "--netmask", "0.0.0.0"}, 2, "not an IPv4 netmask"},
    };
    for (const auto& test : cases) {
        std::vector<std::string> argv{VCAM_PROGRAM};
        argv.insert(argv.end(), test.args.begin(), test.args.end());
        const RUN_RESULT result = RunProgram(argv, scratch.Path());
        EXPECT_EQ(result.status, test.status) << test.args[0];
        // The two streams are joined because the table does not say which of them carries the
        // text.
        EXPECT_NE((result.out + result.err).find(test.text), std::string::npos)
            << result.out << result.err;
    }
}

}  // namespace
