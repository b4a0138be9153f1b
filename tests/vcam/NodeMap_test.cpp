// The description file works as a node map over the camera's registers: every kind of node
// reads and writes what the camera holds.
#include <gtest/gtest.h>

#include "genicam/GenApi.h"
#include "tests/vcam/DeviceClient.h"
#include "tools/vcam/CameraRegisters.h"
#include "tools/vcam/DescriptionFile.h"

namespace {

using namespace vcamtest;
using namespace GenApi;
namespace reg = vcam::reg;

constexpr vcam::PEER kHost{0x7F000001, 50300};

// A node map port over GVCP requests: one register for 4 bytes, memory access otherwise.
class CDevicePort : public IPort {
public:
    explicit CDevicePort(CGvcpClient& client) : m_client(client) {}

    EAccessMode GetAccessMode() const override { return RW; }

    void Read(void* buffer, int64_t address, int64_t length) override {
        auto* out = static_cast<uint8_t*>(buffer);
        const auto at = static_cast<uint32_t>(address);
        if (length == 4) {
            const ACK ack = m_client.ReadReg({at});
            Check(ack.status == gvcp::GEV_STATUS_SUCCESS && ack.payload.size() == 4, at);
            std::copy(ack.payload.begin(), ack.payload.end(), out);
            return;
        }
        const std::vector<uint8_t> bytes =
            m_client.ReadAll(at, static_cast<size_t>((length + 3) / 4 * 4));
        Check(!bytes.empty(), at);
        std::copy(bytes.begin(), bytes.begin() + length, out);
    }

    void Write(const void* buffer, int64_t address, int64_t length) override {
        const auto* in = static_cast<const uint8_t*>(buffer);
        const auto at = static_cast<uint32_t>(address);
        const ACK ack = length == 4 ? m_client.WriteReg({{at, wire::LoadBE32(in)}})
                                    : m_client.WriteMem(at, std::vector<uint8_t>(in, in + length));
        Check(ack.status == gvcp::GEV_STATUS_SUCCESS, at);
    }

private:
    static void Check(bool ok, uint32_t address) {
        if (!ok) {
            GENICAM_THROW(AccessException, "camera refused access at address ", address);
        }
    }

    CGvcpClient& m_client;
};

class NodeMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(client.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
        const std::string_view xml = vcam::BuiltInDescription();
        ASSERT_NO_THROW(map._LoadXMLFromString(gcstring(std::string(xml).c_str())));
        map._Connect(&port, "Device");
    }

    vcam::CAMERA_CONFIG config;
    vcam::CCameraDevice device{config};
    CDeviceClient client{device, kHost};
    CDevicePort port{client};
    CNodeMapRef map{"Device"};
};

TEST_F(NodeMapTest, IdentityAndImageFormat) {
    CStringPtr vendor = map._GetNode("DeviceVendorName");
    ASSERT_TRUE(vendor);
    EXPECT_EQ(std::string(vendor->GetValue().c_str()), "VORN");
    CIntegerPtr width = map._GetNode("Width");
    CIntegerPtr payload = map._GetNode("PayloadSize");
    CEnumerationPtr format = map._GetNode("PixelFormat");
    ASSERT_TRUE(width && payload && format);
    EXPECT_EQ(width->GetValue(), 640);
    EXPECT_EQ(width->GetMax(), 640);
    EXPECT_EQ(std::string(format->ToString().c_str()), "Mono8");
    EXPECT_EQ(payload->GetValue(), 640 * 480);
    format->FromString("RGB8Packed");
    width->SetValue(320);
    EXPECT_EQ(device.RegisterValue(reg::PIXEL_FORMAT), 0x02180014u);
    EXPECT_EQ(payload->GetValue(true, true), 320 * 480 * 3);
    // Unverified, a value the camera refuses comes back as an access failure.
    EXPECT_THROW(width->SetValue(322, false), GenICam::AccessException);
    EXPECT_EQ(device.RegisterValue(reg::WIDTH), 320u);
    CStringPtr user = map._GetNode("DeviceUserID");
    user->SetValue("bay 4");
    EXPECT_EQ(gvcp::GetText(device.DiscoveryRecord().userDefinedName, 16), "bay 4");
}

TEST_F(NodeMapTest, ConvertersAndSwissKnife) {
    CFloatPtr rate = map._GetNode("AcquisitionFrameRate");
    CFloatPtr gain = map._GetNode("Gain");
    CFloatPtr temperature = map._GetNode("DeviceTemperature");
    ASSERT_TRUE(rate && gain && temperature);
    EXPECT_DOUBLE_EQ(rate->GetValue(), 30.0);
    EXPECT_DOUBLE_EQ(temperature->GetValue(), 40.0);
    gain->SetValue(12.5);
    EXPECT_EQ(device.RegisterValue(reg::GAIN_RAW), 125u);
    rate->SetValue(0.0);
    EXPECT_EQ(device.StreamSettings().frameRateMilliHz, 0u);
}

TEST_F(NodeMapTest, SelectorsAddressTheirRegisters) {
    CEnumerationPtr selector = map._GetNode("BalanceRatioSelector");
    CFloatPtr ratio = map._GetNode("BalanceRatio");
    ASSERT_TRUE(selector && ratio);
    selector->FromString("Blue");
    ratio->SetValue(2.0);
    EXPECT_EQ(device.RegisterValue(reg::BALANCE_RATIO_RAW + 8), 2000u);
    EXPECT_EQ(device.RegisterValue(reg::BALANCE_RATIO_RAW), 1000u);

    CEnumerationPtr event = map._GetNode("EventSelector");
    CEnumerationPtr notification = map._GetNode("EventNotification");
    event->FromString("FrameEnd");
    notification->FromString("On");
    EXPECT_TRUE(device.EventEnabled(reg::kEventIds[2]));
    EXPECT_FALSE(device.EventEnabled(reg::kEventIds[0]));
}

TEST_F(NodeMapTest, MaskedRegistersAndBooleans) {
    CIntegerPtr packetSize = map._GetNode("GevSCPSPacketSize");
    CBooleanPtr heartbeatOff = map._GetNode("GevGVCPHeartbeatDisable");
    CEnumerationPtr heartbeat = map._GetNode("HeartbeatMode");
    CIntegerPtr frequency = map._GetNode("GevTimestampTickFrequency");
    ASSERT_TRUE(packetSize && heartbeatOff && heartbeat && frequency);
    EXPECT_EQ(packetSize->GetValue(), 1500);
    packetSize->SetValue(1200);
    EXPECT_EQ(device.StreamSettings().packetSize, 1200u);
    EXPECT_EQ(std::string(heartbeat->ToString().c_str()), "Enabled");
    heartbeatOff->SetValue(true);
    EXPECT_EQ(device.RegisterValue(gvcp::bootstrap::GVCP_CONFIGURATION), 1u);
    map._InvalidateNodes();
    EXPECT_EQ(std::string(heartbeat->ToString().c_str()), "Disabled");
    EXPECT_EQ(frequency->GetValue(), 1000000000);
}

TEST_F(NodeMapTest, CommandsAndTheTransportLock) {
    CCommandPtr start = map._GetNode("AcquisitionStart");
    ASSERT_TRUE(start);
    start->Execute();
    EXPECT_EQ(device.RegisterValue(reg::ACQUISITION_START), 0u);

    CIntegerPtr locked = map._GetNode("TLParamsLocked");
    CIntegerPtr width = map._GetNode("Width");
    EXPECT_TRUE(IsWritable(width->GetAccessMode()));
    locked->SetValue(1);
    EXPECT_FALSE(IsWritable(width->GetAccessMode()));
    locked->SetValue(0);
    EXPECT_TRUE(IsWritable(width->GetAccessMode()));
}

}  // namespace
