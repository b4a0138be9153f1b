// The camera's answers to GVCP commands: contents, statuses, privilege and heartbeat.
#include "tools/vcam/CameraDevice.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Clock.h"
#include "tests/vcam/DeviceClient.h"
#include "tools/vcam/CameraRegisters.h"

namespace {

namespace bs = gvcp::bootstrap;
using namespace vcamtest;
using vcam::EActionKind;

constexpr vcam::PEER kHostA{0xC0A80164, 50001};  // 192.168.1.100
constexpr vcam::PEER kHostB{0xC0A80165, 50002};  // 192.168.1.101

class CameraDeviceTest : public ::testing::Test {
protected:
    CameraDeviceTest() {
        config.clock = &clock;
        config.serial = "SN-0042";
        config.userDefinedName = "bench left";
        config.ip = 0xC0A8010A;  // 192.168.1.10
        config.subnetMask = 0xFFFFFF00;
        config.gateway = 0xC0A80101;
        const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(config.mac, mac, 6);
        config.macSet = true;
    }

    vcam::CCameraDevice& Device() {
        if (!device) {
            device = std::make_unique<vcam::CCameraDevice>(config);
        }
        return *device;
    }

    platform::CManualClock clock;
    vcam::CAMERA_CONFIG config;
    std::unique_ptr<vcam::CCameraDevice> device;
};

TEST_F(CameraDeviceTest, DiscoveryAnswerDescribesTheCamera) {
    CDeviceClient host(Device(), kHostA);
    const ACK ack = host.Discovery();
    ASSERT_TRUE(ack.answered);
    EXPECT_EQ(ack.status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(ack.answer, gvcp::GVCP_DISCOVERY_ACK);
    EXPECT_EQ(ack.ackId, host.LastId());
    ASSERT_EQ(ack.length, 248);
    ASSERT_EQ(ack.payload.size(), 248u);

    gvcp::DISCOVERY_ACK record;
    ASSERT_TRUE(gvcp::DecodeRecord(ack.payload.data(), ack.payload.size(), record));
    EXPECT_EQ(record.specVersionMajor.Get(), 1);
    EXPECT_EQ(record.specVersionMinor.Get(), 2);
    EXPECT_EQ(record.deviceMode.Get(), 0x80000001u);
    uint8_t mac[6];
    record.GetMac(mac);
    EXPECT_EQ(0, std::memcmp(mac, config.mac, 6));
    // The raw bytes at the documented offsets, not just the accessors.
    EXPECT_EQ(ack.payload[10], 0x02);
    EXPECT_EQ(ack.payload[15], 0x55);
    EXPECT_EQ(record.ipConfigOptions.Get(), 7u);
    EXPECT_EQ(record.ipConfigCurrent.Get(), 5u);
    EXPECT_EQ(record.currentIp.Get(), 0xC0A8010Au);
    EXPECT_EQ(wire::LoadBE32(ack.payload.data() + 36), 0xC0A8010Au);
    EXPECT_EQ(record.currentSubnetMask.Get(), 0xFFFFFF00u);
    EXPECT_EQ(record.defaultGateway.Get(), 0xC0A80101u);
    EXPECT_EQ(gvcp::GetText(record.manufacturerName, 32), "VORN");
    EXPECT_EQ(gvcp::GetText(record.modelName, 32), "VirtualCamera");
    EXPECT_EQ(gvcp::GetText(record.serialNumber, 16), "SN-0042");
    EXPECT_EQ(gvcp::GetText(record.userDefinedName, 16), "bench left");
    EXPECT_FALSE(ack.broadcast);
}

TEST_F(CameraDeviceTest, DiscoveryAnswerIsBroadcastOnlyWhenAllowedAndNeeded) {
    const vcam::PEER foreign{0xA9FE0105, 4212};  // 169.254.1.5: another subnet
    CDeviceClient stranger(Device(), foreign);
    EXPECT_TRUE(stranger.Discovery().broadcast);
    EXPECT_FALSE(stranger.Discovery(gvcp::kFlagAckRequired).broadcast);
    CDeviceClient neighbour(Device(), kHostA);
    EXPECT_FALSE(neighbour.Discovery().broadcast);
}

TEST_F(CameraDeviceTest, CommandsWithoutAckFlagGetNoAnswer) {
    CDeviceClient host(Device(), kHostA);
    EXPECT_FALSE(host.Discovery(0).answered);
    uint8_t buffer[gvcp::kMaxDatagram];
    const uint32_t address = bs::VERSION;
    const size_t n = gvcp::EncodeReadRegCmd(buffer, sizeof(buffer), 7, &address, 1, 0);
    EXPECT_FALSE(host.Raw(buffer, n).answered);
}

TEST_F(CameraDeviceTest, MalformedDatagrams) {
    CDeviceClient host(Device(), kHostA);
    // Not GVCP at all: silence.
    EXPECT_FALSE(host.Raw(std::vector<uint8_t>{0x41, 0x01, 0x00, 0x80, 0, 4, 0, 1}).answered);
    EXPECT_FALSE(host.Raw(std::vector<uint8_t>{0x42, 0x01, 0x00}).answered);
    // A length beyond the datagram.
    ACK ack =
        host.Raw(std::vector<uint8_t>{0x42, 0x01, 0x00, 0x80, 0x00, 0x08, 0x12, 0x34, 0, 0, 0, 0});
    EXPECT_EQ(ack.status, gvcp::GEV_STATUS_INVALID_HEADER);
    EXPECT_EQ(ack.answer, gvcp::GVCP_READREG_ACK);
    EXPECT_EQ(ack.ackId, 0x1234);
    // An unknown command.
    ack = host.Raw(std::vector<uint8_t>{0x42, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x09});
    EXPECT_EQ(ack.status, gvcp::GEV_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(ack.answer, 0x0101);
    EXPECT_EQ(ack.ackId, 9);
}

TEST_F(CameraDeviceTest, ReadRegReturnsValuesInOrder) {
    CDeviceClient host(Device(), kHostA);
    const ACK ack = host.ReadReg({bs::VERSION, bs::NUMBER_OF_STREAM_CHANNELS, bs::HEARTBEAT_TIMEOUT,
                                  bs::SERIAL_NUMBER, bs::GVCP_CAPABILITY});
    EXPECT_EQ(ack.status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(ack.answer, gvcp::GVCP_READREG_ACK);
    ASSERT_EQ(ack.length, 20);
    EXPECT_EQ(ack.Word(0), 0x00010002u);
    EXPECT_EQ(ack.Word(1), 1u);
    EXPECT_EQ(ack.Word(2), 3000u);
    EXPECT_EQ(ack.Word(3), 0x534E2D30u);  // "SN-0"
    EXPECT_NE(ack.Word(4) & gvcp::GVCP_CAP_PACKETRESEND, 0u);
}

struct READ_ERROR_CASE {
    const char* name;
    std::vector<uint32_t> addresses;
    uint16_t status;
    size_t valuesBeforeFailure;
};

TEST_F(CameraDeviceTest, ReadRegStopsAtTheFirstBadAddress) {
    const READ_ERROR_CASE cases[] = {
        {"unaligned", {bs::VERSION, 0x0006}, gvcp::GEV_STATUS_BAD_ALIGNMENT, 1},
        {"unmapped",
         {bs::VERSION, bs::DEVICE_MODE, 0x00200000},
         gvcp::GEV_STATUS_INVALID_ADDRESS,
         2},
        {"reserved bootstrap", {0x0018}, gvcp::GEV_STATUS_INVALID_ADDRESS, 0},
        {"top of the address space", {0xFFFFFFFC}, gvcp::GEV_STATUS_INVALID_ADDRESS, 0},
    };
    CDeviceClient host(Device(), kHostA);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ACK ack = host.ReadReg(c.addresses);
        EXPECT_EQ(ack.status, c.status);
        EXPECT_EQ(ack.length, 4 * c.valuesBeforeFailure);
    }
}

TEST_F(CameraDeviceTest, ReadRegCountOutOfRange) {
    CDeviceClient host(Device(), kHostA);
    // No address at all, and 136 addresses (one more than fits a GVCP payload).
    uint8_t header[8];
    gvcp::EncodeCommandHeader(header, sizeof(header), gvcp::kFlagAckRequired,
                              gvcp::GVCP_READREG_CMD, 0, 5);
    EXPECT_EQ(host.Raw(header, sizeof(header)).status, gvcp::GEV_STATUS_INVALID_PARAMETER);
    std::vector<uint8_t> big(8 + 4 * 136, 0);
    gvcp::EncodeCommandHeader(big.data(), big.size(), gvcp::kFlagAckRequired,
                              gvcp::GVCP_READREG_CMD, 0, 6);
    wire::StoreBE16(big.data() + 4, 4 * 136);
    EXPECT_EQ(host.Raw(big).status, gvcp::GEV_STATUS_INVALID_PARAMETER);
    // A length that is not a whole number of addresses.
    std::vector<uint8_t> odd{0x42, 0x01, 0x00, 0x80, 0x00, 0x06, 0x00, 0x07, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(host.Raw(odd).status, gvcp::GEV_STATUS_INVALID_PARAMETER);
}

TEST_F(CameraDeviceTest, WritesNeedControl) {
    CDeviceClient host(Device(), kHostA);
    ACK ack = host.WriteReg({{bs::HEARTBEAT_TIMEOUT, 5000}});
    EXPECT_EQ(ack.status, gvcp::GEV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(ack.answer, gvcp::GVCP_WRITEREG_ACK);
    EXPECT_EQ(ack.Word(0), 0u);
    ack = host.WriteMem(bs::USER_DEFINED_NAME, std::vector<uint8_t>(16, 'x'));
    EXPECT_EQ(ack.status, gvcp::GEV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(ack.answer, gvcp::GVCP_WRITEMEM_ACK);
    EXPECT_EQ(ack.Word(0), bs::USER_DEFINED_NAME);  // the first address not written

    ASSERT_EQ(host.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    ack = host.WriteReg({{bs::HEARTBEAT_TIMEOUT, 5000}, {bs::MCTT, 50}});
    EXPECT_EQ(ack.status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(ack.Word(0), 2u);
    EXPECT_EQ(host.ReadReg({bs::HEARTBEAT_TIMEOUT, bs::MCTT}).Word(1), 50u);
}

TEST_F(CameraDeviceTest, WriteRegReportsTheFailingPair) {
    CDeviceClient host(Device(), kHostA);
    ASSERT_EQ(host.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    struct CASE {
        const char* name;
        uint32_t badAddress;
        uint16_t status;
    };
    const CASE cases[] = {
        {"read-only", bs::VERSION, gvcp::GEV_STATUS_WRITE_PROTECT},
        {"unmapped", 0x00200000, gvcp::GEV_STATUS_INVALID_ADDRESS},
        {"unaligned", bs::MCTT + 2, gvcp::GEV_STATUS_BAD_ALIGNMENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ACK ack = host.WriteReg({{bs::MCRC, 7}, {c.badAddress, 1}, {bs::MCRC, 9}});
        EXPECT_EQ(ack.status, c.status);
        EXPECT_EQ(ack.Word(0), 1u);
        // The pair before the failure was written, the one after it was not.
        EXPECT_EQ(host.ReadReg({bs::MCRC}).Word(0), 7u);
    }
}

TEST_F(CameraDeviceTest, ReadMemReturnsTheAddressAndTheData) {
    CDeviceClient host(Device(), kHostA);
    const ACK ack = host.ReadMem(bs::MANUFACTURER_NAME, 64);
    ASSERT_EQ(ack.status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(ack.answer, gvcp::GVCP_READMEM_ACK);
    ASSERT_EQ(ack.length, 68);
    EXPECT_EQ(ack.Word(0), bs::MANUFACTURER_NAME);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ack.payload.data() + 4)), "VORN");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ack.payload.data() + 36)), "VirtualCamera");
}

TEST_F(CameraDeviceTest, ReadMemErrorsAnswerWithTheStatusAlone) {
    struct CASE {
        const char* name;
        uint32_t address;
        size_t count;
        uint16_t status;
    };
    const CASE cases[] = {
        {"unaligned address", bs::FIRST_URL + 2, 16, gvcp::GEV_STATUS_BAD_ALIGNMENT},
        {"count not whole words", bs::FIRST_URL, 6, gvcp::GEV_STATUS_INVALID_PARAMETER},
        {"count too large", bs::FIRST_URL, 540, gvcp::GEV_STATUS_INVALID_PARAMETER},
        {"runs past the second URL", bs::SECOND_URL + 256, 512, gvcp::GEV_STATUS_INVALID_ADDRESS},
    };
    CDeviceClient host(Device(), kHostA);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buffer[gvcp::kMaxDatagram];
        // The encoder refuses bad counts; build the request by hand.
        gvcp::EncodeCommandHeader(buffer, sizeof(buffer), gvcp::kFlagAckRequired,
                                  gvcp::GVCP_READMEM_CMD, 8, 11);
        wire::StoreBE32(buffer + 8, c.address);
        wire::StoreBE32(buffer + 12, static_cast<uint32_t>(c.count));
        const ACK ack = host.Raw(buffer, 16);
        EXPECT_EQ(ack.status, c.status);
        EXPECT_EQ(ack.answer, gvcp::GVCP_READMEM_ACK);
        EXPECT_EQ(ack.length, 0);
    }
}

TEST_F(CameraDeviceTest, WriteMemStoresTextAndReportsProtection) {
    CDeviceClient host(Device(), kHostA);
    ASSERT_EQ(host.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    std::vector<uint8_t> name(16, 0);
    std::memcpy(name.data(), "line 3 camera", 13);
    ACK ack = host.WriteMem(bs::USER_DEFINED_NAME, name);
    EXPECT_EQ(ack.status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(ack.Word(0), bs::USER_DEFINED_NAME + 16);
    gvcp::DISCOVERY_ACK record = Device().DiscoveryRecord();
    EXPECT_EQ(gvcp::GetText(record.userDefinedName, 16), "line 3 camera");

    ack = host.WriteMem(bs::SERIAL_NUMBER, std::vector<uint8_t>(16, 'z'));
    EXPECT_EQ(ack.status, gvcp::GEV_STATUS_WRITE_PROTECT);
    EXPECT_EQ(ack.Word(0), bs::SERIAL_NUMBER);
    EXPECT_EQ(gvcp::GetText(Device().DiscoveryRecord().serialNumber, 16), "SN-0042");
}

TEST_F(CameraDeviceTest, ControlAndMonitorAccess) {
    CDeviceClient a(Device(), kHostA);
    CDeviceClient b(Device(), kHostB);
    ASSERT_EQ(a.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(b.TakeControl().status, gvcp::GEV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(b.TakeControl(gvcp::CCP_EXCLUSIVE).status, gvcp::GEV_STATUS_ACCESS_DENIED);
    // Monitor access beside a controller: granted, changes nothing.
    EXPECT_EQ(b.TakeControl(gvcp::CCP_SWITCHOVER_ENABLE).status, gvcp::GEV_STATUS_SUCCESS);
    const ACK ccp = b.ReadReg({bs::CCP, bs::PRIMARY_APPLICATION_PORT, bs::PRIMARY_APPLICATION_IP});
    EXPECT_EQ(ccp.Word(0), gvcp::CCP_CONTROL);
    EXPECT_EQ(ccp.Word(1), kHostA.port);
    EXPECT_EQ(ccp.Word(2), kHostA.ip);
    EXPECT_EQ(b.WriteReg({{bs::CCP, 0}}).status, gvcp::GEV_STATUS_ACCESS_DENIED);

    ASSERT_EQ(a.WriteReg({{bs::CCP, 0}}).status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(b.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(b.ReadReg({bs::CCP}).Word(0), gvcp::CCP_CONTROL);
}

TEST_F(CameraDeviceTest, RefusedControlDeniesEveryClaimAndLeavesRegistersAlone) {
    config.refuseControl = true;
    CDeviceClient a(Device(), kHostA);
    for (const uint32_t claim : {gvcp::CCP_CONTROL, gvcp::CCP_EXCLUSIVE}) {
        EXPECT_EQ(a.TakeControl(claim).status, gvcp::GEV_STATUS_ACCESS_DENIED);
    }
    EXPECT_FALSE(Device().HasPrimary());
    // Without control, writes stay refused; giving up control nobody holds is harmless.
    EXPECT_EQ(a.WriteReg({{bs::PERSISTENT_IP, 0x0A000001}}).status, gvcp::GEV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(Device().RegisterValue(bs::PERSISTENT_IP), config.ip);
    EXPECT_EQ(a.WriteReg({{bs::CCP, 0}}).status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(a.ReadReg({bs::VERSION}).status, gvcp::GEV_STATUS_SUCCESS);
}

TEST_F(CameraDeviceTest, ExclusiveAccessLocksOthersOut) {
    CDeviceClient a(Device(), kHostA);
    CDeviceClient b(Device(), kHostB);
    ASSERT_EQ(a.TakeControl(gvcp::CCP_EXCLUSIVE).status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(b.ReadReg({bs::VERSION}).status, gvcp::GEV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(b.ReadMem(bs::FIRST_URL, 16).status, gvcp::GEV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(b.TakeControl(gvcp::CCP_SWITCHOVER_ENABLE).status, gvcp::GEV_STATUS_ACCESS_DENIED);
    // Discovery still answers.
    EXPECT_EQ(b.Discovery().status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(a.ReadReg({bs::VERSION}).status, gvcp::GEV_STATUS_SUCCESS);
}

TEST_F(CameraDeviceTest, InvalidPrivilegeValueIsRefused) {
    CDeviceClient a(Device(), kHostA);
    EXPECT_EQ(a.TakeControl(0xFFFFFFFF).status, gvcp::GEV_STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(Device().HasPrimary());
}

TEST_F(CameraDeviceTest, HeartbeatExpiryDropsControl) {
    CDeviceClient a(Device(), kHostA);
    CDeviceClient b(Device(), kHostB);
    ASSERT_EQ(a.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(a.WriteReg({{bs::SCP(0), 12221}}).status, gvcp::GEV_STATUS_SUCCESS);

    // Commands from the primary keep it alive well past one timeout in total.
    for (int i = 0; i < 5; ++i) {
        clock.Advance(2900);
        std::vector<vcam::DEVICE_ACTION> actions;
        Device().Poll(actions);
        EXPECT_TRUE(actions.empty());
        ASSERT_EQ(a.ReadReg({bs::CCP}).Word(0), gvcp::CCP_CONTROL);
    }
    // Commands from others do not.
    clock.Advance(2000);
    EXPECT_EQ(b.ReadReg({bs::CCP}).Word(0), gvcp::CCP_CONTROL);
    clock.Advance(1001);
    std::vector<vcam::DEVICE_ACTION> actions;
    Device().Poll(actions);
    EXPECT_TRUE(HasAction(actions, EActionKind::StopAcquisition));
    EXPECT_FALSE(Device().HasPrimary());
    EXPECT_EQ(b.ReadReg({bs::CCP, bs::SCP(0)}).Word(1), 0u);  // the stream channel closed
    // The old primary has to ask again.
    EXPECT_EQ(a.WriteReg({{bs::MCTT, 10}}).status, gvcp::GEV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(b.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
}

TEST_F(CameraDeviceTest, ExpiryIsNoticedOnTheNextCommandToo) {
    CDeviceClient a(Device(), kHostA);
    ASSERT_EQ(a.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    clock.Advance(3001);
    // No Poll in between: the late command must not revive control.
    EXPECT_EQ(a.WriteReg({{bs::MCTT, 10}}).status, gvcp::GEV_STATUS_ACCESS_DENIED);
}

TEST_F(CameraDeviceTest, HeartbeatTimeoutRegisterAndDisableBit) {
    CDeviceClient a(Device(), kHostA);
    ASSERT_EQ(a.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(a.WriteReg({{bs::HEARTBEAT_TIMEOUT, 100}}).status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(a.ReadReg({bs::HEARTBEAT_TIMEOUT}).Word(0), 500u);  // the minimum
    clock.Advance(501);
    std::vector<vcam::DEVICE_ACTION> actions;
    Device().Poll(actions);
    EXPECT_FALSE(Device().HasPrimary());

    ASSERT_EQ(a.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(a.WriteReg({{bs::GVCP_CONFIGURATION, gvcp::GVCP_CONFIG_HEARTBEAT_DISABLE}}).status,
              gvcp::GEV_STATUS_SUCCESS);
    clock.Advance(60000);
    Device().Poll(actions);
    EXPECT_TRUE(Device().HasPrimary());
}

TEST_F(CameraDeviceTest, GivingUpControlClosesTheChannels) {
    CDeviceClient a(Device(), kHostA);
    ASSERT_EQ(a.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(
        a.WriteReg({{bs::SCP(0), 12221}, {bs::MCP, 5000}, {vcam::reg::TL_PARAMS_LOCKED, 1}}).status,
        gvcp::GEV_STATUS_SUCCESS);
    const ACK ack = a.WriteReg({{bs::CCP, 0}});
    EXPECT_TRUE(HasAction(ack.actions, EActionKind::StopAcquisition));
    const ACK state = a.ReadReg({bs::SCP(0), bs::MCP, vcam::reg::TL_PARAMS_LOCKED});
    EXPECT_EQ(state.Word(0), 0u);
    EXPECT_EQ(state.Word(1), 0u);
    EXPECT_EQ(state.Word(2), 0u);
}

TEST_F(CameraDeviceTest, PacketResendBecomesAnAction) {
    CDeviceClient host(Device(), kHostA);
    uint8_t buffer[gvcp::kMaxDatagram];
    size_t n = gvcp::EncodePacketResendCmd(buffer, sizeof(buffer), 3, 0, 77, 5, 9);
    ACK ack = host.Raw(buffer, n);
    EXPECT_FALSE(ack.answered);
    ASSERT_EQ(ack.actions.size(), 1u);
    EXPECT_EQ(ack.actions[0].kind, EActionKind::Resend);
    EXPECT_EQ(ack.actions[0].blockId, 77);
    EXPECT_EQ(ack.actions[0].firstPacketId, 5u);
    EXPECT_EQ(ack.actions[0].lastPacketId, 9u);
    // A channel the camera does not have.
    n = gvcp::EncodePacketResendCmd(buffer, sizeof(buffer), 4, 1, 77, 5, 9);
    EXPECT_TRUE(host.Raw(buffer, n).actions.empty());
}

TEST_F(CameraDeviceTest, PacketSizeRegister) {
    CDeviceClient host(Device(), kHostA);
    ASSERT_EQ(host.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(host.ReadReg({bs::SCPS(0)}).Word(0), 1500u);
    ACK ack = host.WriteReg(
        {{bs::SCPS(0), gvcp::SCPS_FIRE_TEST_PACKET | gvcp::SCPS_DO_NOT_FRAGMENT | 1400}});
    ASSERT_EQ(ack.status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(ack.actions.size(), 1u);
    EXPECT_EQ(ack.actions[0].kind, EActionKind::FireTestPacket);
    // The fire bit does not stick; the size and the do-not-fragment bit do.
    EXPECT_EQ(host.ReadReg({bs::SCPS(0)}).Word(0), gvcp::SCPS_DO_NOT_FRAGMENT | 1400);
    const vcam::STREAM_SETTINGS settings = Device().StreamSettings();
    EXPECT_EQ(settings.packetSize, 1400u);
    EXPECT_TRUE(settings.doNotFragment);
    // Sizes are kept in range and whole words.
    host.WriteReg({{bs::SCPS(0), 100}});
    EXPECT_EQ(host.ReadReg({bs::SCPS(0)}).Word(0), 576u);
    host.WriteReg({{bs::SCPS(0), 60000}});
    EXPECT_EQ(host.ReadReg({bs::SCPS(0)}).Word(0), 9000u);
    host.WriteReg({{bs::SCPS(0), 1459}});
    EXPECT_EQ(host.ReadReg({bs::SCPS(0)}).Word(0), 1456u);
}

TEST_F(CameraDeviceTest, ImageFormatChecksAndLock) {
    CDeviceClient host(Device(), kHostA);
    namespace reg = vcam::reg;
    ASSERT_EQ(host.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(host.ReadReg({reg::PAYLOAD_SIZE}).Word(0), 640u * 480u);
    ASSERT_EQ(
        host.WriteReg({{reg::PIXEL_FORMAT, gvsp::PIX_MONO12_PACKED}, {reg::WIDTH, 320}}).status,
        gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(host.ReadReg({reg::PAYLOAD_SIZE}).Word(0), 320u * 480u * 12u / 8u);

    struct CASE {
        const char* name;
        uint32_t address;
        uint32_t value;
    };
    const CASE invalid[] = {
        {"width not a multiple of 4", reg::WIDTH, 322},
        {"width beyond the sensor", reg::WIDTH, 644},
        {"offset pushes past the sensor", reg::OFFSET_X, 324},
        {"odd height", reg::HEIGHT, 241},
        {"unsupported format", reg::PIXEL_FORMAT, gvsp::PIX_MONO10},
        {"frame count 0", reg::ACQUISITION_FRAME_COUNT, 0},
        {"acquisition mode 3", reg::ACQUISITION_MODE, 3},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host.WriteReg({{c.address, c.value}}).status, gvcp::GEV_STATUS_INVALID_PARAMETER);
    }
    ASSERT_EQ(host.WriteReg({{reg::OFFSET_X, 320}}).status, gvcp::GEV_STATUS_SUCCESS);

    ASSERT_EQ(host.WriteReg({{reg::TL_PARAMS_LOCKED, 1}}).status, gvcp::GEV_STATUS_SUCCESS);
    for (uint32_t address :
         {reg::WIDTH, reg::HEIGHT, reg::OFFSET_X, reg::OFFSET_Y, reg::PIXEL_FORMAT}) {
        EXPECT_EQ(host.WriteReg({{address, host.ReadReg({address}).Word(0)}}).status,
                  gvcp::GEV_STATUS_WRITE_PROTECT);
    }
    EXPECT_EQ(host.WriteReg({{reg::GAIN_RAW, 100}}).status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(host.WriteReg({{reg::TL_PARAMS_LOCKED, 0}}).status, gvcp::GEV_STATUS_SUCCESS);
    Device().SetAcquisitionActive(true);
    EXPECT_EQ(host.WriteReg({{reg::WIDTH, 160}}).status, gvcp::GEV_STATUS_WRITE_PROTECT);
    EXPECT_EQ(host.ReadReg({reg::ACQUISITION_STATUS}).Word(0), 1u);
}

TEST_F(CameraDeviceTest, CommandRegistersRaiseActions) {
    CDeviceClient host(Device(), kHostA);
    namespace reg = vcam::reg;
    ASSERT_EQ(host.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    ACK ack = host.WriteReg({{reg::ACQUISITION_START, 1}});
    EXPECT_TRUE(HasAction(ack.actions, EActionKind::StartAcquisition));
    EXPECT_EQ(host.ReadReg({reg::ACQUISITION_START}).Word(0), 0u);
    ack = host.WriteReg({{reg::ACQUISITION_STOP, 1}});
    EXPECT_TRUE(HasAction(ack.actions, EActionKind::StopAcquisition));
    ack = host.WriteReg({{reg::EVENT_DATA_TEST_GENERATE, 1}});
    ASSERT_EQ(ack.actions.size(), 1u);
    EXPECT_EQ(ack.actions[0].eventId, reg::kTestEventDataId);
    EXPECT_TRUE(ack.actions[0].withData);
    // Writing 0 is no command.
    EXPECT_TRUE(host.WriteReg({{reg::ACQUISITION_START, 0}}).actions.empty());
}

TEST_F(CameraDeviceTest, EventNotificationBySelector) {
    CDeviceClient host(Device(), kHostA);
    namespace reg = vcam::reg;
    ASSERT_EQ(host.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_FALSE(Device().EventEnabled(reg::kEventIds[2]));
    ASSERT_EQ(host.WriteReg({{reg::EVENT_NOTIFICATION + 8, 1}}).status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_TRUE(Device().EventEnabled(reg::kEventIds[2]));
    EXPECT_FALSE(Device().EventEnabled(reg::kEventIds[0]));
    EXPECT_TRUE(Device().EventEnabled(reg::kTestEventId));
}

TEST_F(CameraDeviceTest, TimestampLatch) {
    CDeviceClient host(Device(), kHostA);
    ASSERT_EQ(host.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    clock.AdvanceMicroseconds(1500);
    ASSERT_EQ(host.WriteReg({{bs::TIMESTAMP_CONTROL, gvcp::TIMESTAMP_CONTROL_LATCH}}).status,
              gvcp::GEV_STATUS_SUCCESS);
    const ACK ack = host.ReadReg(
        {bs::TIMESTAMP_VALUE_HIGH, bs::TIMESTAMP_VALUE_LOW, bs::TIMESTAMP_TICK_FREQUENCY_LOW});
    EXPECT_EQ(ack.Word(0), 0u);
    EXPECT_EQ(ack.Word(1), 1500000u);
    EXPECT_EQ(ack.Word(2), 1000000000u);
}

class ForceIpTest : public CameraDeviceTest {
protected:
    ACK ForceIp(CDeviceClient& client, const uint8_t mac[6], uint32_t ip, uint32_t mask,
                uint32_t gateway) {
        gvcp::FORCEIP_CMD cmd{};
        cmd.SetMac(mac);
        cmd.staticIp.Set(ip);
        cmd.staticSubnetMask.Set(mask);
        cmd.staticDefaultGateway.Set(gateway);
        uint8_t buffer[gvcp::kMaxDatagram];
        return client.Raw(buffer, gvcp::EncodeForceIpCmd(buffer, sizeof(buffer), 21, cmd));
    }
};

TEST_F(ForceIpTest, MatchingMacTakesTheNewAddress) {
    const vcam::PEER tool{0xC0A80214, 60000};  // 192.168.2.20, another subnet
    CDeviceClient client(Device(), tool);
    const ACK ack = ForceIp(client, config.mac, 0xC0A8020B, 0xFFFFFF00, 0xC0A8020B);
    EXPECT_EQ(ack.status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(ack.answer, gvcp::GVCP_FORCEIP_ACK);
    EXPECT_EQ(ack.ackId, 21);
    // The tool is in the new subnet now: a unicast answer reaches it.
    EXPECT_FALSE(ack.broadcast);
    ASSERT_TRUE(HasAction(ack.actions, EActionKind::ApplyIp));
    EXPECT_EQ(ack.actions[0].ip, 0xC0A8020Bu);
    EXPECT_EQ(Device().CurrentIp(), 0xC0A8020Bu);
    EXPECT_EQ(Device().DiscoveryRecord().defaultGateway.Get(), 0xC0A8020Bu);
}

TEST_F(ForceIpTest, OtherMacIsIgnored) {
    CDeviceClient client(Device(), kHostA);
    const uint8_t other[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x56};
    const ACK ack = ForceIp(client, other, 0xC0A8020B, 0xFFFFFF00, 0);
    EXPECT_FALSE(ack.answered);
    EXPECT_TRUE(ack.actions.empty());
    EXPECT_EQ(Device().CurrentIp(), config.ip);
}

TEST_F(ForceIpTest, RefusedValuesAndControlledCamera) {
    CDeviceClient client(Device(), kHostA);
    EXPECT_EQ(ForceIp(client, config.mac, 0xE0000005, 0xFFFFFF00, 0).status,
              gvcp::GEV_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ForceIp(client, config.mac, 0xC0A80120, 0xFF00FF00, 0).status,
              gvcp::GEV_STATUS_INVALID_PARAMETER);
    CDeviceClient other(Device(), kHostB);
    ASSERT_EQ(other.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(ForceIp(client, config.mac, 0xC0A80120, 0xFFFFFF00, 0).status,
              gvcp::GEV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(Device().CurrentIp(), config.ip);
}

TEST_F(ForceIpTest, ZeroAddressRestartsWithThePersistentSettings) {
    CDeviceClient client(Device(), kHostA);
    ASSERT_EQ(ForceIp(client, config.mac, 0xC0A80120, 0xFFFFFF00, 0).status,
              gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(client.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(client
                  .WriteReg({{bs::PERSISTENT_IP, 0xC0A80133},
                             {bs::PERSISTENT_SUBNET_MASK, 0xFFFF0000},
                             {bs::PERSISTENT_DEFAULT_GATEWAY, 0xC0A80001},
                             {bs::IP_CONFIG_CURRENT, 0xFF}})
                  .status,
              gvcp::GEV_STATUS_SUCCESS);
    // Only the two switchable schemes stick; link-local stays on.
    EXPECT_EQ(client.ReadReg({bs::IP_CONFIG_CURRENT}).Word(0), 7u);
    ASSERT_EQ(ForceIp(client, config.mac, 0, 0, 0).status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(Device().CurrentIp(), 0xC0A80133u);
    EXPECT_EQ(Device().CurrentSubnetMask(), 0xFFFF0000u);
}

TEST(BroadcastRule, OnlyForeignSubnetsWithPermission) {
    EXPECT_FALSE(vcam::CCameraDevice::MustBroadcast(true, 0xC0A8010A, 0xFFFFFF00, 0xC0A80164));
    EXPECT_TRUE(vcam::CCameraDevice::MustBroadcast(true, 0xC0A8010A, 0xFFFFFF00, 0xC0A80264));
    EXPECT_FALSE(vcam::CCameraDevice::MustBroadcast(false, 0xC0A8010A, 0xFFFFFF00, 0xC0A80264));
    EXPECT_TRUE(vcam::CCameraDevice::MustBroadcast(true, 0xA9FE0105, 0xFFFF0000, 0));
}

}  // namespace
