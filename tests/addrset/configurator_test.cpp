// Addrset's GVCP conversations against virtual camera cores: discovery with stray datagrams
// in between, FORCEIP and AutoConfig, and the persistent settings write with control taken
// and given back, including every way it can fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addrset/core/IpConfigurator.h"
#include "tests/addrset/FakeNetwork.h"
#include "tools/vcam/CameraRegisters.h"

namespace {

using addrsettest::Ip;

using addrset::ADAPTER_ENTRY;
using addrset::CAMERA_ENTRY;
using addrset::GVCP_DATAGRAM;
using addrsettest::CameraAt;
using addrsettest::CFakeNetwork;
using addrsettest::SENT;
namespace bs = gvcp::bootstrap;

// Runs Addrset's configurator against virtual cameras behind a fake transport, so a whole
// conversation happens in memory and on the calling thread. A test adds cameras to the network,
// lets Scan() turn their discovery answers into entries, hands those entries to AutoConfig,
// ForceIp or WriteSettings, and then compares the outcome with the camera's registers and the log
// of sent requests. Each request takes the next request id, so a test that forges an answer
// depends on how many requests went before it.
class ConfiguratorTest : public ::testing::Test {
protected:
    ConfiguratorTest() {
        adapter.name = "eth0";
        adapter.index = 1;
        adapter.ip = Ip(192, 168, 1, 10);
        adapter.netmask = 0xFFFFFF00;
        adapter.broadcast = Ip(192, 168, 1, 255);
    }

    std::vector<CAMERA_ENTRY> Scan() { return configurator.Scan(adapter).cameras; }

    // The commands sent since the last call, as "WRITEREG 0x0A00=2"-style lines.
    std::vector<std::string> Commands() {
        // Reading the log also empties it, so two calls in a row never report the same command
        // twice. Request ids, ports and destinations are left out; tests that care about them read
        // network.sent directly.
        std::vector<std::string> lines;
        for (const SENT& s : network.sent) {
            char line[64];
            if (s.command == gvcp::GVCP_WRITEREG_CMD) {
                // %04X is a minimum width: a short address such as 0x14 becomes 0x0014, while
                // 0xA0001004 keeps its eight digits. The longest possible line, with a ten-digit
                // value, has 30 characters and fits the buffer.
                std::snprintf(line, sizeof(line), "WRITEREG 0x%04X=%u", s.address, s.value);
            } else if (s.command == gvcp::GVCP_WRITEMEM_CMD) {
                std::snprintf(line, sizeof(line), "WRITEMEM 0x%04X", s.address);
            } else {
                std::snprintf(line, sizeof(line), "CMD 0x%04X", s.command);
            }
            lines.emplace_back(line);
        }
        network.sent.clear();
        return lines;
    }

    // Must stay declared before configurator, which is constructed from it: members are
    // initialised in declaration order.
    CFakeNetwork network{Ip(192, 168, 1, 10)};
    ADAPTER_ENTRY adapter;
    addrset::CIpConfigurator configurator{network};
};

// The default port is the GVCP port the virtual cameras answer from, so a forged datagram differs
// from a real answer only in what the test changes on purpose.
GVCP_DATAGRAM Datagram(std::vector<uint8_t> bytes, uint32_t fromIp, uint16_t fromPort = 3956) {
    GVCP_DATAGRAM datagram;
    datagram.bytes = std::move(bytes);
    datagram.fromIp = fromIp;
    datagram.fromPort = fromPort;
    return datagram;
}

// An acknowledge without payload.
std::vector<uint8_t> Ack(uint16_t status, uint16_t answer, uint16_t ackId) {
    // The buffer is exactly one header long. Status, answer code and acknowledge id are free
    // parameters because the tests spoil them one at a time.
    std::vector<uint8_t> bytes(gvcp::kHeaderSize);
    gvcp::EncodeEmptyAck(bytes.data(), bytes.size(), status, answer, ackId);
    return bytes;
}

// The three cameras cover a foreign subnet, the adapter's own subnet and another adapter. The
// first is still listed, merely marked as not good; the third never sees the request, because the
// fake network compares interface indexes.
TEST_F(ConfiguratorTest, ScanFindsEveryCameraOnTheAdapterAndChecksIt) {
    network.AddCamera(CameraAt(Ip(169, 254, 1, 5), 0xFFFF0000, "SN-A", "left"));
    network.AddCamera(CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-B"));
    network.AddCamera(CameraAt(Ip(192, 168, 1, 30), 0xFFFFFF00, "SN-C"), 2);  // other adapter
    const std::vector<CAMERA_ENTRY> cameras = Scan();
    // Fatal on purpose, since the entries are indexed below. They come in the order the cameras
    // were added, which is the order in which the fake network delivers answers.
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].vendor, "VORN");
    EXPECT_EQ(cameras[0].model, "VirtualCamera");
    EXPECT_EQ(cameras[0].userDefinedName, "left");
    EXPECT_EQ(cameras[0].ip, Ip(169, 254, 1, 5));
    EXPECT_TRUE(cameras[0].persistentIp);
    EXPECT_FALSE(cameras[0].dhcp);
    EXPECT_FALSE(cameras[0].good) << "foreign subnet";
    EXPECT_TRUE(cameras[1].good);

    // One broadcast serves all cameras, so the log holds a single request however many answer. It
    // carries id 1, the first one a new configurator uses.
    ASSERT_EQ(network.sent.size(), 1u);
    EXPECT_EQ(network.sent[0].command, gvcp::GVCP_DISCOVERY_CMD);
    EXPECT_EQ(network.sent[0].destinationIp, addrset::kLimitedBroadcast);
    EXPECT_EQ(network.sent[0].interfaceIndex, 1u);
    EXPECT_EQ(network.sent[0].reqId, 1);
}

TEST_F(ConfiguratorTest, TwoCamerasWithOneAddressAreBothNoGood) {
    network.AddCamera(CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-A"));
    network.AddCamera(CameraAt(Ip(192, 168, 1, 21), 0xFFFFFF00, "SN-B"));
    network.AddCamera(CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-C"));
    const std::vector<CAMERA_ENTRY> cameras = Scan();
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_FALSE(cameras[0].good);
    EXPECT_TRUE(cameras[1].good);
    EXPECT_FALSE(cameras[2].good);
}

TEST_F(ConfiguratorTest, StrayDatagramsAreSkippedAndLaterAnswersStillCount) {
    network.AddCamera(CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-A"));
    network.AddCamera(CameraAt(Ip(192, 168, 1, 21), 0xFFFFFF00, "SN-B"));
    Scan();  // request id 1 was used; the next scan asks with id 2
    const std::vector<CAMERA_ENTRY> before = Scan();
    ASSERT_EQ(before.size(), 2u);

    // A real answer as it came to the earlier scan (id 2), and spoilt copies of it.
    std::vector<uint8_t> late;
    // Keeps the first answer, that of SN-A, and lets all answers through unchanged, so this scan
    // itself behaves normally.
    network.filter = [&](const SENT&, GVCP_DATAGRAM& answer) {
        if (late.empty()) {
            late = answer.bytes;
        }
        return true;
    };
    Scan();  // id 3: captures an answer
    network.filter = nullptr;
    // 256 bytes are the 8-byte GVCP header and the 248-byte discovery record. The copies below
    // rely on this full length.
    ASSERT_EQ(late.size(), 256u);
    // One byte short, and still carrying the id of the scan that has already ended.
    std::vector<uint8_t> shortAnswer(late.begin(), late.end() - 1);
    std::vector<uint8_t> otherPort = late;
    // Byte 7 is the low byte of the big-endian acknowledge id. The ids here are below 256, so the
    // high byte in front of it can stay 0.
    otherPort[7] = 4;  // id of the coming scan, but from the wrong port
    std::vector<uint8_t> failed = late;
    failed[7] = 4;
    // Bytes 0 and 1 hold the status; 0x8001 turns the otherwise perfect answer into an error
    // acknowledge.
    failed[0] = 0x80;
    failed[1] = 0x01;
    // Has the right id but ends after 100 of 256 bytes, so it can be rejected for its length
    // alone.
    std::vector<uint8_t> shortWithId(late.begin(), late.begin() + 100);
    shortWithId[7] = 4;
    // Strays are delivered before the cameras' answers. A scan that stopped at a bad datagram
    // would therefore lose both cameras, and one that accepted a bad datagram would return more
    // than two entries.
    network.stray = {Datagram(late, Ip(192, 168, 1, 20)),
                     Datagram(shortAnswer, Ip(192, 168, 1, 20)),
                     Datagram(shortWithId, Ip(192, 168, 1, 20)),
                     Datagram(otherPort, Ip(192, 168, 1, 20), 3957),
                     Datagram(failed, Ip(192, 168, 1, 20)),
                     Datagram({'h', 'e', 'l', 'l', 'o'}, Ip(192, 168, 1, 99))};
    const std::vector<CAMERA_ENTRY> cameras = Scan();  // id 4
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].ip, Ip(192, 168, 1, 20));
    EXPECT_EQ(cameras[1].ip, Ip(192, 168, 1, 21));
    EXPECT_TRUE(cameras[0].good);
}

TEST_F(ConfiguratorTest, AScanKeepsAtMostTheTableSize) {
    network.AddCamera(CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-A"));
    std::vector<uint8_t> answer;
    // With a single camera on the network, this captures its discovery answer as a pattern for the
    // flood below.
    network.filter = [&](const SENT&, GVCP_DATAGRAM& a) {
        answer = a.bytes;
        return true;
    };
    Scan();
    network.filter = nullptr;
    answer[7] = 2;  // the next scan's id
    // The copies are identical, which shows that a scan counts answers and does not merge equal
    // ones. The five surplus copies and the camera's real answer find no room.
    network.stray.assign(addrset::kMaxCameras + 5, Datagram(answer, Ip(192, 168, 1, 20)));
    EXPECT_EQ(Scan().size(), addrset::kMaxCameras);
    // Nothing left over from the crowded scan.
    network.stray.clear();
    EXPECT_EQ(Scan().size(), 1u);
}

TEST_F(ConfiguratorTest, AutoConfigMovesEveryCameraOntoTheAdaptersSubnet) {
    // The references stay valid while more cameras are added, because the network holds each
    // device through a pointer of its own and only those pointers move when its vector grows.
    vcam::CCameraDevice& a = network.AddCamera(CameraAt(Ip(169, 254, 1, 5), 0xFFFF0000, "SN-A"));
    vcam::CCameraDevice& b = network.AddCamera(CameraAt(Ip(192, 168, 1, 11), 0xFFFFFF00, "SN-B"));
    vcam::CCameraDevice& c = network.AddCamera(CameraAt(Ip(10, 0, 0, 7), 0xFF000000, "SN-C"));
    const std::vector<CAMERA_ENTRY> cameras = Scan();
    ASSERT_EQ(cameras.size(), 3u);
    // Drops the discovery request from the log, so that sent[i] below is the FORCEIP for camera i.
    network.sent.clear();
    const addrset::AUTOCONFIG_OUTCOME outcome = configurator.AutoConfig(adapter, cameras);
    EXPECT_TRUE(outcome.AllAcknowledged());
    ASSERT_EQ(outcome.forced.size(), 3u);
    // Addresses are handed out in scan order, starting just above the adapter's .10. SN-B already
    // sits at .11 and is moved to .12 all the same, because .11 goes to SN-A.
    const uint32_t expected[] = {Ip(192, 168, 1, 11), Ip(192, 168, 1, 12), Ip(192, 168, 1, 13)};
    vcam::CCameraDevice* devices[] = {&a, &b, &c};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outcome.forced[i].ip, expected[i]);
        EXPECT_EQ(outcome.forced[i].result, 0);
        EXPECT_EQ(devices[i]->CurrentIp(), expected[i]);
        EXPECT_EQ(devices[i]->CurrentSubnetMask(), 0xFFFFFF00u);
        // AutoConfig gives each camera its own new address as the gateway.
        EXPECT_EQ(devices[i]->RegisterValue(bs::CURRENT_DEFAULT_GATEWAY), expected[i]);
        EXPECT_EQ(network.sent[i].command, gvcp::GVCP_FORCEIP_CMD);
        EXPECT_EQ(network.sent[i].destinationIp, addrset::kLimitedBroadcast);
    }
    for (const CAMERA_ENTRY& camera : Scan()) {
        EXPECT_TRUE(camera.good);
    }
}

// Covers the ways a FORCEIP can end without a usable answer. The result codes differ, but the text
// shown to the user is "No ACK" for all of them.
TEST_F(ConfiguratorTest, AForceIpWithoutAValidAcknowledgeIsNoAck) {
    vcam::CCameraDevice& device =
        network.AddCamera(CameraAt(Ip(169, 254, 1, 5), 0xFFFF0000, "SN-A"));
    const std::vector<CAMERA_ENTRY> cameras = Scan();
    ASSERT_EQ(cameras.size(), 1u);
    // The fake network lets the camera handle the request before it asks the filter, so the
    // command takes effect and only the answer is lost.
    network.filter = [](const SENT&, GVCP_DATAGRAM&) { return false; };  // camera is silent
    // Reads the coming id without using it up. One scan has run, so it is 2 here.
    const uint16_t next = configurator.NextRequestId();
    struct CASE {
        const char* what;
        std::vector<GVCP_DATAGRAM> stray;
        addrset::ETransportResult end;
        uint16_t result;
    };
    // The order of the cases matters: each ForceIp uses one id, so case i is sent with next + i.
    // The wrong answer code stands at index 4 and the stranger at index 5, hence next + 4 and next
    // + 5; a case inserted before them would shift these ids.
    const CASE cases[] = {
        {"nothing", {}, addrset::ETransportResult::TimedOut, addrset::kResultNoAck},
        {"receive error",
         {},
         addrset::ETransportResult::ReceiveFailed,
         addrset::kResultReceiveFailed},
        {"send error", {}, addrset::ETransportResult::SendFailed, addrset::kResultNoAck},
        {"any datagram",
         {Datagram({1, 2, 3, 4, 5, 6, 7, 8, 9}, Ip(192, 168, 1, 11))},
         addrset::ETransportResult::TimedOut,
         addrset::kResultNoAck},
        {"another answer code",
         {Datagram(Ack(0, gvcp::GVCP_WRITEREG_ACK, next + 4), Ip(192, 168, 1, 11))},
         addrset::ETransportResult::TimedOut,
         addrset::kResultNoAck},
        {"a stranger's FORCEIP_ACK",
         {Datagram(Ack(0, gvcp::GVCP_FORCEIP_ACK, next + 5), Ip(192, 168, 1, 77))},
         addrset::ETransportResult::TimedOut,
         addrset::kResultNoAck},
        {"another request's id",
         {Datagram(Ack(0, gvcp::GVCP_FORCEIP_ACK, 1), Ip(192, 168, 1, 11))},
         addrset::ETransportResult::TimedOut,
         addrset::kResultIdMismatch},
    };
    for (const CASE& c : cases) {
        network.stray = c.stray;
        network.endResult = c.end;
        const uint16_t result =
            configurator.ForceIp(adapter, cameras[0], Ip(192, 168, 1, 11), 0xFFFFFF00, 0);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(addrset::ForceIpFailureText(result), "No ACK") << c.what;
    }
    EXPECT_EQ(device.CurrentIp(), Ip(192, 168, 1, 11)) << "the silent camera still moved";

    // The camera's own refusal is reported as such, once the camera is known where it is.
    network.filter = nullptr;
    network.stray.clear();
    network.endResult = addrset::ETransportResult::TimedOut;
    // The old entry still names 169.254.1.5. A new scan is needed to get one with the camera's
    // present address.
    const std::vector<CAMERA_ENTRY> moved = Scan();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(configurator.ForceIp(adapter, moved[0], Ip(224, 0, 0, 1), 0xFFFFFF00, 0),
              gvcp::GEV_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(addrset::ForceIpFailureText(gvcp::GEV_STATUS_INVALID_PARAMETER), "Error 8002");
}

TEST_F(ConfiguratorTest, AutoConfigReportsEveryCameraThatDidNotAcknowledge) {
    network.AddCamera(CameraAt(Ip(169, 254, 1, 5), 0xFFFF0000, "SN-A"));
    network.AddCamera(CameraAt(Ip(169, 254, 1, 6), 0xFFFF0000, "SN-B"));
    const std::vector<CAMERA_ENTRY> cameras = Scan();
    ASSERT_EQ(cameras.size(), 2u);
    // Takes effect only for a transaction in which no answer is accepted, so the second camera is
    // not touched by it.
    network.endResult = addrset::ETransportResult::ReceiveFailed;
    network.filter = [&](const SENT&, GVCP_DATAGRAM& answer) {
        // The sender address is read after the camera has carried out the command, so the first
        // camera already answers from its new .11 and not from 169.254.1.5.
        return answer.fromIp != Ip(192, 168, 1, 11);  // the first camera's answer is lost
    };
    const addrset::AUTOCONFIG_OUTCOME outcome = configurator.AutoConfig(adapter, cameras);
    EXPECT_FALSE(outcome.AllAcknowledged());
    ASSERT_EQ(outcome.forced.size(), 2u);
    // A lost answer does not stop the run: the failure is recorded for this camera and the next
    // one is still configured.
    EXPECT_EQ(outcome.forced[0].result, addrset::kResultReceiveFailed);
    EXPECT_EQ(outcome.forced[1].result, 0);
}

TEST_F(ConfiguratorTest, AutoConfigOnASmallSubnetLeavesTheRestUnassigned) {
    adapter.ip = Ip(192, 168, 1, 1);
    adapter.netmask = 0xFFFFFFFC;  // /30: one address besides the adapter's
    // The cameras share one address but differ in serial and therefore in MAC, so they remain
    // three separate entries.
    for (const char* serial : {"SN-A", "SN-B", "SN-C"}) {
        network.AddCamera(CameraAt(Ip(169, 254, 1, 5), 0xFFFF0000, serial));
    }
    const std::vector<CAMERA_ENTRY> cameras = Scan();
    ASSERT_EQ(cameras.size(), 3u);
    const addrset::AUTOCONFIG_OUTCOME outcome = configurator.AutoConfig(adapter, cameras);
    ASSERT_EQ(outcome.forced.size(), 1u);
    EXPECT_EQ(outcome.forced[0].ip, Ip(192, 168, 1, 2));
    EXPECT_EQ(outcome.forced[0].result, 0);
    EXPECT_EQ(outcome.unassigned, 2u);
    // The one FORCEIP sent was acknowledged, yet cameras left without an address keep the outcome
    // from counting as a full success.
    EXPECT_FALSE(outcome.AllAcknowledged());
}

// Adds one camera, found by a real scan, and a complete set of new settings to the base fixture.
// Tests make single steps of the write fail by altering the camera's answers.
class SettingsWriteTest : public ConfiguratorTest {
protected:
    // SetUp and not a constructor, because a fatal ASSERT may only stand in a function that
    // returns void.
    void SetUp() override {
        auto config = CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-A", "old name");
        device = &network.AddCamera(config);
        const std::vector<CAMERA_ENTRY> cameras = Scan();
        ASSERT_EQ(cameras.size(), 1u);
        camera = cameras[0];
        // Called only to throw away the discovery request, so that later lists start with the
        // write itself.
        Commands();
        settings.dhcp = true;
        settings.persistentIp = true;
        settings.ip = Ip(192, 168, 1, 60);
        settings.subnetMask = 0xFFFF0000;
        settings.gateway = Ip(192, 168, 1, 254);
        settings.userDefinedName = "line 3 camera";
    }

    // Fails the camera's answer to the command matching pred with this status, or drops it
    // when status is 0.
    void FailAnswer(std::function<bool(const SENT&)> pred, uint16_t status) {
        // The predicate and status are captured by value because the filter outlives this call.
        // The camera has already carried out the command when the filter runs; only what the tool
        // hears about it changes.
        network.filter = [pred, status](const SENT& request, GVCP_DATAGRAM& answer) {
            if (!pred(request)) {
                return true;
            }
            if (status == 0) {
                return false;
            }
            // Overwrites the big-endian status and leaves answer code and id alone, so the
            // datagram still passes as the answer to this very request.
            answer.bytes[0] = static_cast<uint8_t>(status >> 8);
            answer.bytes[1] = static_cast<uint8_t>(status);
            return true;
        };
    }

    // Not owned: the device belongs to the network member of the base fixture.
    vcam::CCameraDevice* device = nullptr;
    CAMERA_ENTRY camera;
    addrset::PERSISTENT_SETTINGS settings;
};

const std::vector<std::string> kFullWrite = {
    "WRITEREG 0x0A00=2",          "WRITEMEM 0x00E8",
    "WRITEREG 0x0014=7",          "WRITEREG 0x064C=3232235836",
    "WRITEREG 0x065C=4294901760", "WRITEREG 0x066C=3232236030",
    "WRITEREG 0xA0001004=2",      "WRITEREG 0x0A00=0"};

TEST_F(SettingsWriteTest, EverySettingLandsInTheCamerasRegisters) {
    const addrset::WRITE_OUTCOME outcome = configurator.WriteSettings(adapter, camera, settings);
    EXPECT_TRUE(outcome.Succeeded());
    EXPECT_EQ(outcome.message, "Success");
    // The camera knows its controller by address and port: one port for the whole write.
    for (const SENT& s : network.sent) {
        EXPECT_EQ(s.localPort, network.sent[0].localPort);
    }
    EXPECT_EQ(Commands(), kFullWrite);
    EXPECT_EQ(device->RegisterValue(bs::PERSISTENT_IP), Ip(192, 168, 1, 60));
    EXPECT_EQ(device->RegisterValue(bs::PERSISTENT_SUBNET_MASK), 0xFFFF0000u);
    EXPECT_EQ(device->RegisterValue(bs::PERSISTENT_DEFAULT_GATEWAY), Ip(192, 168, 1, 254));
    EXPECT_EQ(device->RegisterValue(bs::IP_CONFIG_CURRENT),
              gvcp::IP_CONFIG_LLA | gvcp::IP_CONFIG_DHCP | gvcp::IP_CONFIG_PERSISTENT);
    EXPECT_EQ(device->RegisterValue(vcam::reg::VENDOR_SETTINGS), 2u);
    EXPECT_EQ(gvcp::GetText(device->DiscoveryRecord().userDefinedName, 16), "line 3 camera");
    EXPECT_FALSE(device->HasPrimary()) << "control was given back";
    for (const SENT& s : network.sent) {
        EXPECT_EQ(s.destinationIp, camera.ip);
    }

    // Both schemes off; link-local stays on. Another vendor's camera: no vendor register.
    settings.dhcp = false;
    settings.persistentIp = false;
    // Changes only the tool's entry, not the device, so it is the vendor name found by the scan
    // that decides whether the vendor register is written.
    camera.vendor = "ACME";
    EXPECT_TRUE(configurator.WriteSettings(adapter, camera, settings).Succeeded());
    const std::vector<std::string> commands = Commands();
    ASSERT_EQ(commands.size(), kFullWrite.size() - 1);
    EXPECT_EQ(commands[2], "WRITEREG 0x0014=4");
    EXPECT_EQ(commands.back(), "WRITEREG 0x0A00=0");
    EXPECT_EQ(device->RegisterValue(bs::IP_CONFIG_CURRENT), gvcp::IP_CONFIG_LLA);
}

TEST_F(SettingsWriteTest, ThreeDenialsOfControlGiveAccessDeniedAndNoOtherWrite) {
    // Has the same address as the fixture's camera but sits on adapter 3, so no request sent
    // through adapter 1 reaches it.
    network.AddCamera(CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-Z"), 3);
    vcam::CAMERA_CONFIG refusing = CameraAt(Ip(192, 168, 1, 40), 0xFFFFFF00, "SN-R");
    refusing.refuseControl = true;
    vcam::CCameraDevice& held = network.AddCamera(refusing);
    // Points the scanned entry at the refusing camera; the write is sent to the address in the
    // entry.
    camera.ip = Ip(192, 168, 1, 40);
    const uint32_t persistentBefore = held.RegisterValue(bs::PERSISTENT_IP);
    const addrset::WRITE_OUTCOME outcome = configurator.WriteSettings(adapter, camera, settings);
    EXPECT_EQ(outcome.message, "Access Denied!");
    EXPECT_EQ(outcome.result, gvcp::GEV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(outcome.failedStep, addrset::EWriteStep::TakeControl);
    // Three claims and nothing after them: no setting is written, and no release is sent for
    // control that was never granted.
    EXPECT_EQ(Commands(), std::vector<std::string>(3, "WRITEREG 0x0A00=2"));
    EXPECT_EQ(held.RegisterValue(bs::PERSISTENT_IP), persistentBefore);
}

TEST_F(SettingsWriteTest, ControlTakenOnTheSecondAttemptThenTheWholeWrite) {
    int denials = 1;
    network.filter = [&](const SENT& request, GVCP_DATAGRAM&) {
        // The first claim's answer is lost; the camera took control and grants it again.
        return !(request.command == gvcp::GVCP_WRITEREG_CMD && request.address == bs::CCP &&
                 request.value == 2 && denials-- > 0);
    };
    const addrset::WRITE_OUTCOME outcome = configurator.WriteSettings(adapter, camera, settings);
    EXPECT_EQ(outcome.message, "Success");
    // Only the claim is repeated; the rest of the write runs once.
    std::vector<std::string> expected = kFullWrite;
    expected.insert(expected.begin(), "WRITEREG 0x0A00=2");
    EXPECT_EQ(Commands(), expected);
}

TEST_F(SettingsWriteTest, AFailedStepEndsTheWriteGivesControlBackAndShowsTheFirstFailure) {
    struct CASE {
        const char* what;
        uint32_t address;
        uint16_t status;  // 0: the answer is dropped
        addrset::EWriteStep step;
        uint16_t result;
        const char* message;
        // Counts the commands from the claim up to and including the failing one. The mask, for
        // example, is the fifth: claim, name, configuration, address, mask.
        size_t writesBeforeRelease;
    };
    const CASE cases[] = {
        {"name refused", bs::USER_DEFINED_NAME, gvcp::GEV_STATUS_WRITE_PROTECT,
         addrset::EWriteStep::UserDefinedName, gvcp::GEV_STATUS_WRITE_PROTECT, "Error 8004", 2},
        {"configuration unanswered", bs::IP_CONFIG_CURRENT, 0, addrset::EWriteStep::IpConfiguration,
         addrset::kResultNoAck, "Cannot communicate with the camera. Try [AutoConfig]", 3},
        {"mask refused", bs::PERSISTENT_SUBNET_MASK, gvcp::GEV_STATUS_INVALID_ADDRESS,
         addrset::EWriteStep::PersistentSubnetMask, gvcp::GEV_STATUS_INVALID_ADDRESS, "Error 8003",
         5},
        {"vendor register denied", vcam::reg::VENDOR_SETTINGS, gvcp::GEV_STATUS_ACCESS_DENIED,
         addrset::EWriteStep::VendorSettings, gvcp::GEV_STATUS_ACCESS_DENIED, "Access Denied!", 7},
    };
    for (const CASE& c : cases) {
        const uint32_t address = c.address;
        // No case uses the control register's address, so claim and release are answered normally
        // and each case starts with a camera that is free again.
        FailAnswer([address](const SENT& s) { return s.address == address; }, c.status);
        const addrset::WRITE_OUTCOME outcome =
            configurator.WriteSettings(adapter, camera, settings);
        EXPECT_EQ(outcome.result, c.result) << c.what;
        EXPECT_EQ(outcome.failedStep, c.step) << c.what;
        // The release that follows succeeds, but the message must still be that of the step that
        // failed.
        EXPECT_EQ(outcome.message, c.message) << c.what;
        const std::vector<std::string> commands = Commands();
        // The one extra command is the release. An exact count also shows that a failed setting is
        // not retried, unlike a claim for control.
        ASSERT_EQ(commands.size(), c.writesBeforeRelease + 1) << c.what;
        EXPECT_EQ(commands.back(), "WRITEREG 0x0A00=0") << c.what;
        EXPECT_FALSE(device->HasPrimary()) << c.what;
    }
}

TEST_F(SettingsWriteTest, ARefusedReleaseIsNeverSuccess) {
    // Matching the value 0 separates the release from the claim, which writes 2 to the same
    // register.
    FailAnswer([](const SENT& s) { return s.address == bs::CCP && s.value == 0; },
               gvcp::GEV_STATUS_ACCESS_DENIED);
    addrset::WRITE_OUTCOME outcome = configurator.WriteSettings(adapter, camera, settings);
    EXPECT_EQ(outcome.message, "Access Denied!");
    EXPECT_EQ(outcome.failedStep, addrset::EWriteStep::ReleaseControl);

    // The second write can claim control again because the camera did carry out the first release;
    // only its answer was altered.
    FailAnswer([](const SENT& s) { return s.address == bs::CCP && s.value == 0; }, 0);
    outcome = configurator.WriteSettings(adapter, camera, settings);
    EXPECT_EQ(outcome.result, addrset::kResultNoAck);
    EXPECT_NE(outcome.message, "Success");
}

TEST_F(SettingsWriteTest, LateAcknowledgesAndStrangersAreNotTakenForTheAnswer) {
    // The camera's answers are all lost; the only datagrams are a stale acknowledge (id 1)
    // and a good-looking one from another address.
    network.filter = [](const SENT&, GVCP_DATAGRAM&) { return false; };
    const uint16_t next = configurator.NextRequestId();
    // The first has the right sender but the id of the scan in SetUp; the second has the id of the
    // first claim but the wrong sender. Neither may count as the camera's answer.
    network.stray = {Datagram(Ack(0, gvcp::GVCP_WRITEREG_ACK, 1), camera.ip),
                     Datagram(Ack(0, gvcp::GVCP_WRITEREG_ACK, next), Ip(192, 168, 1, 99))};
    const addrset::WRITE_OUTCOME outcome = configurator.WriteSettings(adapter, camera, settings);
    // The stale acknowledge from the camera's own address decides the result: it is reported as an
    // id mismatch and not as silence.
    EXPECT_EQ(outcome.result, addrset::kResultIdMismatch);
    EXPECT_EQ(outcome.message, "Error 7003");
    EXPECT_EQ(Commands(), std::vector<std::string>(3, "WRITEREG 0x0A00=2"));

    // Without strays nothing reaches the tool, so the way the transaction ends determines the
    // result, here a receive error.
    network.stray.clear();
    network.endResult = addrset::ETransportResult::ReceiveFailed;
    EXPECT_EQ(configurator.WriteSettings(adapter, camera, settings).message, "Error 7002");
}

TEST_F(ConfiguratorTest, RequestIdsCountFromOneAndSkipZeroWhenTheyWrap) {
    EXPECT_EQ(configurator.NextRequestId(), 1);
    // NextRequestId() above did not use up id 1, so these 65534 scans take the ids 1 to 0xFFFE.
    for (uint32_t i = 1; i < 0xFFFF; ++i) {
        Scan();
    }
    EXPECT_EQ(network.sent.back().reqId, 0xFFFE);
    Scan();
    EXPECT_EQ(network.sent.back().reqId, 0xFFFF);
    Scan();
    // After 0xFFFF the counter would wrap to 0, which GVCP does not allow as a request id, so it
    // goes on with 1.
    EXPECT_EQ(network.sent.back().reqId, 1);
}

}  // namespace
