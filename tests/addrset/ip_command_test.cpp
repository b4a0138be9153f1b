// 'portix ip': its command line, and each action over virtual camera cores with the text and
// JSON it prints and the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/addrset/FakeNetwork.h"
#include "tools/portix/CommandLine.h"
#include "tools/portix/IpCommand.h"

namespace {

using addrsettest::Ip;

using addrsettest::CameraAt;
using addrsettest::CFakeNetwork;
using portixcli::EIpAction;
using portixcli::IP_OPTIONS;
namespace bs = gvcp::bootstrap;

// Puts the program name in front, as main would receive it. The array has no closing null pointer,
// so the count is its only bound. The vector is taken by value, which leaves the caller's words
// unchanged.
bool Parse(std::vector<const char*> words, IP_OPTIONS& out, std::string& error) {
    words.insert(words.begin(), "portix");
    return portixcli::ParseIpCommandLine(static_cast<int>(words.size()), words.data(), out, error);
}

TEST(IpCommandLine, RecognisesTheIpCommandWhereverOptionsStand) {
    auto is = [](std::vector<const char*> words) {
        words.insert(words.begin(), "portix");
        return portixcli::IsIpCommandLine(static_cast<int>(words.size()), words.data());
    };
    EXPECT_TRUE(is({"ip", "scan"}));
    EXPECT_TRUE(is({"--json", "ip", "scan"}));
    EXPECT_TRUE(is({"--bus", "eth0", "ip", "auto"}));
    // --bus takes the next word as its value, so "ip" is a bus name here and the command is
    // "list".
    EXPECT_FALSE(is({"--bus", "ip", "list"}));
    EXPECT_FALSE(is({"list"}));
    // Only the first word that is neither an option nor an option's value decides; a later "ip" is
    // an argument of another command.
    EXPECT_FALSE(is({"info", "ip"}));
    // Just the program name, so there is no command word to look at.
    EXPECT_FALSE(is({}));
}

TEST(IpCommandLine, EveryActionWithItsArgumentsAndOptions) {
    // Reused for all the parses below on purpose, so a value left over from an earlier line would
    // show up in a later check.
    IP_OPTIONS o;
    std::string error;
    ASSERT_TRUE(Parse({"ip", "scan", "--bus", "Filter\\veth0", "--json"}, o, error)) << error;
    EXPECT_EQ(o.action, EIpAction::Scan);
    EXPECT_TRUE(o.json);
    // The adapter name is the part after the backslash, so "Filter\veth0" gives "veth0".
    EXPECT_EQ(portixcli::AdapterNameOfBus(o.bus), "veth0");

    ASSERT_TRUE(Parse({"ip", "force", "02:00:00:0a:0b:0c", "10.213.0.50/24"}, o, error)) << error;
    EXPECT_EQ(o.action, EIpAction::Force);
    EXPECT_EQ(o.device, "02:00:00:0a:0b:0c");
    EXPECT_EQ(o.ip, Ip(10, 213, 0, 50));
    // The prefix length becomes a mask: /24 sets the upper 24 bits, 0xFFFFFF00. The /28 below
    // leaves four host bits, hence 0xFFFFFFF0.
    EXPECT_EQ(o.subnetMask, 0xFFFFFF00u);
    // Without a gateway argument the field is 0, that is 0.0.0.0.
    EXPECT_EQ(o.gateway, 0u);

    // Covers both spellings of an option value, joined with "=" for --dhcp and as a separate word
    // for --name.
    ASSERT_TRUE(Parse(
        {"ip", "persist", "3", "192.168.5.9/28", "192.168.5.1", "--dhcp=on", "--name", "left"}, o,
        error))
        << error;
    EXPECT_EQ(o.action, EIpAction::Persist);
    // The device stays as typed, whether MAC, address or list number. Finding the camera it means
    // is left to RunIp, which has the discovery answers.
    EXPECT_EQ(o.device, "3");
    EXPECT_EQ(o.subnetMask, 0xFFFFFFF0u);
    EXPECT_EQ(o.gateway, Ip(192, 168, 5, 1));
    // dhcp is an optional, so this fails for "not given" as well as for off.
    EXPECT_EQ(o.dhcp, true);
    EXPECT_EQ(o.name, "left");

    ASSERT_TRUE(Parse({"ip", "auto"}, o, error)) << error;
    EXPECT_EQ(o.action, EIpAction::Auto);
    // The persist line before this set dhcp to on. An empty value here shows that parsing starts
    // from fresh options and that "not given" stays distinct from off.
    EXPECT_FALSE(o.dhcp.has_value());
    ASSERT_TRUE(Parse({"ip", "--help"}, o, error));
    EXPECT_TRUE(o.help);
}

TEST(IpCommandLine, UnusableLinesSayWhy) {
    // One rejected command line and the exact message it must produce.
    struct CASE {
        std::vector<const char*> words;
        const char* error;
    };
    // Messages are compared whole, so a change of wording must be made here too. Prefix lengths 0
    // and 33 mark both ends of the accepted range, and the long name has 19 bytes against a limit
    // of 16.
    const CASE cases[] = {
        {{"ip"}, "no ip action given: expected scan, force, persist or auto"},
        {{"ip", "reset"}, "unknown ip action 'reset': expected scan, force, persist or auto"},
        {{"ip", "scan", "extra"}, "too many arguments; usage: portix ip scan [--bus BUS]"},
        {{"ip", "force", "02:00:00:0a:0b:0c"},
         "missing arguments; usage: portix ip force MAC IP/PREFIX [GATEWAY] [--bus BUS]"},
        {{"ip", "force", "camera1", "10.0.0.5/24"},
         "bad MAC address 'camera1': expected six hex pairs like 00:30:53:0A:0B:0C"},
        {{"ip", "force", "02:00:00:0a:0b:0c", "10.0.0.5"},
         "bad address '10.0.0.5': expected IP/PREFIX, for example 192.168.1.20/24"},
        {{"ip", "force", "02:00:00:0a:0b:0c", "10.0.0.5/33"},
         "bad address '10.0.0.5/33': expected IP/PREFIX, for example 192.168.1.20/24"},
        {{"ip", "force", "02:00:00:0a:0b:0c", "10.0.0.5/0"},
         "bad address '10.0.0.5/0': expected IP/PREFIX, for example 192.168.1.20/24"},
        {{"ip", "force", "02:00:00:0a:0b:0c", "10.0.0.5/24", "10.0.0"},
         "bad gateway '10.0.0': expected an IPv4 address"},
        {{"ip", "persist", "1", "10.0.0.5/24", "--dhcp", "yes"},
         "bad value 'yes' for --dhcp: expected on or off"},
        {{"ip", "persist", "1", "10.0.0.5/24", "--name", "a name of seventeen"},
         "--name takes at most 16 bytes (UTF-8); 'a name of seventeen' has 19"},
        {{"ip", "scan", "--name", "x"}, "--name goes with ip persist only"},
        {{"ip", "auto", "--dhcp", "on"}, "--dhcp goes with ip persist only"},
        {{"ip", "scan", "--bus"}, "option --bus needs a value"},
        {{"ip", "scan", "--verbose"}, "unknown option --verbose"},
    };
    for (const CASE& c : cases) {
        IP_OPTIONS o;
        std::string error;
        // The last word is printed to tell which line failed. back() needs at least one word, so a
        // new case must not have an empty list.
        EXPECT_FALSE(Parse(c.words, o, error)) << c.words.back();
        EXPECT_EQ(error, c.error);
    }
}

class IpCommandTest : public ::testing::Test {
protected:
    // Builds one adapter per subnet. The second starts as a copy of the first, so its name, index,
    // address and mask must all be overwritten before the list is filled.
    IpCommandTest() {
        addrset::ADAPTER_ENTRY eth0;
        eth0.name = "eth0";
        eth0.index = 1;
        eth0.ip = Ip(192, 168, 1, 10);
        eth0.netmask = 0xFFFFFF00;
        addrset::ADAPTER_ENTRY eth1 = eth0;
        eth1.name = "eth1";
        eth1.index = 2;
        eth1.ip = Ip(10, 0, 0, 1);
        eth1.netmask = 0xFF000000;
        adapters = {eth0, eth1};
    }

    // Takes a command line through parsing and execution like the tool does, and returns the exit
    // status. A parse failure is reported but does not stop the run, because ASSERT cannot be used
    // in a function that returns int.
    int Run(std::vector<const char*> words) {
        IP_OPTIONS options;
        // Kept apart from the member error, which then holds only what RunIp reports.
        std::string parseError;
        EXPECT_TRUE(Parse(words, options, parseError)) << parseError;
        // Clears the text of an earlier run, so tests that call Run several times check the latest
        // output only.
        out.clear();
        error.clear();
        return portixcli::RunIp(options, configurator, adapters, out, error);
    }

    // The configurator is built on the network, so the network is declared first and destroyed
    // after it.
    CFakeNetwork network{Ip(192, 168, 1, 10)};
    addrset::CIpConfigurator configurator{network};
    std::vector<addrset::ADAPTER_ENTRY> adapters;
    std::string out;
    std::string error;
};

TEST_F(IpCommandTest, ScanListsEveryAdapterWithItsCameras) {
    vcam::CCameraDevice& a =
        network.AddCamera(CameraAt(Ip(169, 254, 1, 5), 0xFFFF0000, "SN-A", "left"));
    network.AddCamera(CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-B"));
    (void)a;
    ASSERT_EQ(Run({"ip", "scan"}), portixcli::EXIT_OK) << error;
    // The MAC is read from the device instead of being written out, so the test does not depend on
    // how the fake network assigns addresses.
    const std::string macA = addrset::FormatMac(addrsettest::MacOf(a));
    // The first line is the adapter heading, with its mask 0xFFFFFF00 turned back into the prefix
    // /24.
    EXPECT_EQ(out.substr(0, out.find('\n')), "eth0  192.168.1.10/24");
    EXPECT_NE(out.find("  0  " + macA +
                       "  169.254.1.5/16  gateway 0.0.0.0  DHCP off  persistent on  NoGood  "
                       "VORN VirtualCamera 'left'\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  1  "), std::string::npos);
    // An adapter without cameras is still listed and says so, so it cannot be mistaken for one
    // that was not scanned.
    EXPECT_NE(out.find("eth1  10.0.0.1/8\n  no cameras\n"), std::string::npos) << out;

    // The prefix before the backslash is ignored when the adapter is chosen, as in the parser
    // test.
    ASSERT_EQ(Run({"ip", "scan", "--bus", "Socket\\eth0", "--json"}), portixcli::EXIT_OK);
    EXPECT_EQ(out.find("eth1"), std::string::npos) << "one adapter only";
    EXPECT_NE(out.find("\"mac\": \"" + macA + "\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"status\": \"NoGood\""), std::string::npos);
    EXPECT_NE(out.find("\"status\": \"Good\""), std::string::npos);
    EXPECT_NE(out.find("\"persistentIp\": true"), std::string::npos);

    // An unknown adapter fails with a message instead of giving an empty but successful scan.
    EXPECT_EQ(Run({"ip", "scan", "--bus", "eth9"}), portixcli::EXIT_FAILED);
    EXPECT_EQ(error, "no adapter 'eth9' with an IPv4 address");
}

TEST_F(IpCommandTest, CameraTextsReachTheTerminalWithoutControlBytes) {
    // The name holds ESC and BEL, which together form a terminal title sequence, and the bytes C2
    // 9B, the UTF-8 form of control character U+009B. Printed raw, they would act on the terminal
    // instead of being shown.
    network.AddCamera(CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-A", "\x1b]0;x\x07\xc2\x9bq"));
    ASSERT_EQ(Run({"ip", "scan", "--bus", "eth0"}), portixcli::EXIT_OK) << error;
    // U+009B appears as one escape, \x9B, not as two for its two bytes: the text is decoded before
    // it is escaped.
    EXPECT_NE(out.find("VORN VirtualCamera '\\x1B]0;x\\x07\\x9Bq'\n"), std::string::npos) << out;
    ASSERT_EQ(Run({"ip", "scan", "--bus", "eth0", "--json"}), portixcli::EXIT_OK) << error;
    EXPECT_NE(out.find("\"userDefinedName\": \"\\u001b]0;x\\u0007"), std::string::npos) << out;
}

TEST_F(IpCommandTest, ForceMovesTheCameraNamedByItsMac) {
    vcam::CCameraDevice& a = network.AddCamera(CameraAt(Ip(169, 254, 1, 5), 0xFFFF0000, "SN-A"));
    const std::string mac = addrset::FormatMac(addrsettest::MacOf(a));
    // The camera starts in another subnet, which is why it is named by its MAC: discovery reaches
    // it where its address would not.
    ASSERT_EQ(Run({"ip", "force", mac.c_str(), "192.168.1.50/24", "192.168.1.1"}),
              portixcli::EXIT_OK)
        << error;
    EXPECT_EQ(out, mac +
                       ": 169.254.1.5 -> 192.168.1.50/24 gateway 192.168.1.1 (temporary, not "
                       "stored in the camera)\n");
    // Read from the camera itself, so the printed line is backed by a real change of address and
    // gateway.
    EXPECT_EQ(a.CurrentIp(), Ip(192, 168, 1, 50));
    EXPECT_EQ(a.RegisterValue(bs::CURRENT_DEFAULT_GATEWAY), Ip(192, 168, 1, 1));

    EXPECT_EQ(Run({"ip", "force", "02:99:99:99:99:99", "192.168.1.51/24"}), portixcli::EXIT_FAILED);
    EXPECT_EQ(error, "no camera 02:99:99:99:99:99 answered the discovery broadcast");

    // Drops FORCEIP answers only. Discovery still finds the camera, so the failure comes from the
    // missing acknowledgement and not from an unknown MAC.
    network.filter = [](const addrsettest::SENT& s, addrset::GVCP_DATAGRAM&) {
        return s.command != gvcp::GVCP_FORCEIP_CMD;
    };
    EXPECT_EQ(Run({"ip", "force", mac.c_str(), "192.168.1.52/24"}), portixcli::EXIT_FAILED);
    EXPECT_EQ(error, "FORCEIP to " + mac + " on eth0: No ACK");
}

TEST_F(IpCommandTest, PersistWritesTheSettingsKeepingWhatWasNotGiven) {
    vcam::CCameraDevice& a =
        network.AddCamera(CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-A", "keep me"));
    // Names the camera by its current address and gives neither --name nor --dhcp, so the name
    // must come from the camera and DHCP must stay off.
    ASSERT_EQ(Run({"ip", "persist", "192.168.1.20", "192.168.1.60/16", "192.168.1.1"}),
              portixcli::EXIT_OK)
        << error;
    EXPECT_EQ(a.RegisterValue(bs::PERSISTENT_IP), Ip(192, 168, 1, 60));
    EXPECT_EQ(a.RegisterValue(bs::PERSISTENT_SUBNET_MASK), 0xFFFF0000u);
    EXPECT_EQ(a.RegisterValue(bs::PERSISTENT_DEFAULT_GATEWAY), Ip(192, 168, 1, 1));
    // The register is compared whole, so this also proves that the DHCP bit is clear.
    EXPECT_EQ(a.RegisterValue(bs::IP_CONFIG_CURRENT),
              gvcp::IP_CONFIG_LLA | gvcp::IP_CONFIG_PERSISTENT);
    EXPECT_EQ(gvcp::GetText(a.DiscoveryRecord().userDefinedName, 16), "keep me");
    EXPECT_NE(out.find("DHCP off, name 'keep me' stored"), std::string::npos) << out;

    // "0" is the number the scan prints in front of the first camera. This time both optional
    // settings are given and the gateway is left out.
    ASSERT_EQ(
        Run({"ip", "persist", "0", "192.168.1.61/24", "--dhcp", "on", "--name", "right", "--json"}),
        portixcli::EXIT_OK)
        << error;
    // Turning DHCP on adds its bit next to the persistent one instead of replacing it.
    EXPECT_EQ(a.RegisterValue(bs::IP_CONFIG_CURRENT),
              gvcp::IP_CONFIG_LLA | gvcp::IP_CONFIG_PERSISTENT | gvcp::IP_CONFIG_DHCP);
    EXPECT_EQ(gvcp::GetText(a.DiscoveryRecord().userDefinedName, 16), "right");
    EXPECT_NE(out.find("\"dhcp\": true"), std::string::npos) << out;
    EXPECT_NE(out.find("\"userDefinedName\": \"right\""), std::string::npos) << out;
}

TEST_F(IpCommandTest, PersistRefusedOrAmbiguousFails) {
    vcam::CAMERA_CONFIG held = CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-A");
    held.refuseControl = true;
    vcam::CCameraDevice& a = network.AddCamera(held);
    const std::string mac = addrset::FormatMac(addrsettest::MacOf(a));
    // The camera is found, but refuses control. The error names the step that failed, and nothing
    // goes to the normal output.
    EXPECT_EQ(Run({"ip", "persist", mac.c_str(), "192.168.1.60/24"}), portixcli::EXIT_FAILED);
    EXPECT_EQ(error, mac + ": Access Denied! (at take control)");
    EXPECT_EQ(out, "");

    // A second camera with the same address makes that address ambiguous, so the command has to
    // refuse instead of picking one.
    network.AddCamera(CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-B"));
    EXPECT_EQ(Run({"ip", "persist", "192.168.1.20", "192.168.1.60/24"}), portixcli::EXIT_FAILED);
    EXPECT_EQ(error, "2 cameras answer as 192.168.1.20; name one by its MAC address");
    // With two cameras the valid numbers are 0 and 1, so 7 finds nothing.
    EXPECT_EQ(Run({"ip", "persist", "7", "192.168.1.60/24"}), portixcli::EXIT_FAILED);
    EXPECT_EQ(error, "no camera 7 answered the discovery broadcast");
}

TEST_F(IpCommandTest, AutoWithoutCamerasSaysSo) {
    // Finding no cameras is not a failure: the exit status is success and the text goes to the
    // normal output.
    ASSERT_EQ(Run({"ip", "auto"}), portixcli::EXIT_OK) << error;
    EXPECT_EQ(out, "no cameras answered the discovery broadcast\n");
}

TEST_F(IpCommandTest, AutoGivesEveryCameraAnAddressOnItsAdapter) {
    vcam::CCameraDevice& a = network.AddCamera(CameraAt(Ip(169, 254, 1, 5), 0xFFFF0000, "SN-A"));
    // The trailing 2 puts this camera on eth1, so the run has to handle the two adapters
    // separately.
    vcam::CCameraDevice& b = network.AddCamera(CameraAt(Ip(172, 16, 0, 9), 0xFFFF0000, "SN-B"), 2);
    ASSERT_EQ(Run({"ip", "auto", "--json"}), portixcli::EXIT_OK) << error;
    EXPECT_EQ(a.CurrentIp(), Ip(192, 168, 1, 11));
    EXPECT_EQ(b.CurrentIp(), Ip(10, 0, 0, 2));
    // Matching the three neighbouring lines as one string ties the result to this camera, not just
    // to some entry in the output.
    EXPECT_NE(out.find("\"from\": \"169.254.1.5\",\n          \"ip\": \"192.168.1.11\",\n"
                       "          \"result\": \"Success\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"allForced\": true"), std::string::npos);

    network.filter = [](const addrsettest::SENT& s, addrset::GVCP_DATAGRAM&) {
        return s.command != gvcp::GVCP_FORCEIP_CMD;
    };
    EXPECT_EQ(Run({"ip", "auto", "--bus", "eth0"}), portixcli::EXIT_FAILED);
    // The first run already moved the camera to .11, and it is the only one on eth0, so it is
    // offered the same address again. The row is still printed when the command fails, so the user
    // can see which camera stayed silent.
    EXPECT_NE(out.find("192.168.1.11 -> 192.168.1.11/24  No ACK\n"), std::string::npos) << out;
    EXPECT_EQ(error, "not every camera acknowledged its new address");
}

}  // namespace
