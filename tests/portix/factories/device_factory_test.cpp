// Discovery, naming, the per-bus discovery cache and opening by name, against the fake
// camera bus with a manual clock: no test waits.
#include "portix/factories/DeviceFactory.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/Clock.h"
#include "portix/device/Device.h"
#include "portix/system/TLC.h"
#include "tests/portix/device/fake_camera_bus.h"
#include "tests/support/TestSupport.h"

using namespace devicetest;
using NAMES = std::vector<std::string>;

namespace {

constexpr const char* kBus = "Filter\\Test Adapter";
constexpr const char* kName = "Acme::X1::MAC00:30:53:0A:0B:0C";

class DeviceFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { CDeviceFactory::ClearDiscoveryCache(); }
    void TearDown() override { CDeviceFactory::ClearDiscoveryCache(); }

    FAKE_CAMERA& AddCamera(uint8_t lastMacByte, const std::string& manufacturer = "Acme") {
        FAKE_CAMERA camera;
        camera.mac.bytes[5] = lastMacByte;
        camera.ip = kCameraIp + lastMacByte;
        camera.manufacturer = manufacturer;
        return m_bus.AddCamera(camera);
    }
    // A datagram from a camera's GVCP port.
    static DATAGRAM FromCamera(std::vector<uint8_t> bytes, uint16_t port = kGvcpPort) {
        return DATAGRAM{std::move(bytes), htonl(kCameraIp), htons(port)};
    }
    static std::vector<uint8_t> Ack(uint16_t status, uint16_t answer, uint16_t id,
                                    size_t payloadLength, size_t datagramLength) {
        std::vector<uint8_t> out(std::max(datagramLength, gvcp::kHeaderSize), 0);
        gvcp::GVCP_ACK_HEADER header{};
        header.status.Set(status);
        header.answer.Set(answer);
        header.length.Set(static_cast<uint16_t>(payloadLength));
        header.ackId.Set(id);
        gvcp::EncodeRecord(out.data(), out.size(), header);
        out.resize(datagramLength);
        return out;
    }

    platform::CManualClock m_clock;
    platform::CScopedClock m_scopedClock{m_clock};
    CFakeCameraBus m_bus;
    CDeviceFactory m_factory{&m_bus, kBus};
};

TEST_F(DeviceFactoryTest, NamesCamerasByMakerModelAndMac) {
    m_bus.AddCamera();
    EXPECT_EQ(m_factory.GetDeviceNames(), NAMES{kName});
    EXPECT_EQ(m_factory.GetBusName(), kBus);
    EXPECT_EQ(m_factory.GetNIC(), &m_bus);
}

TEST_F(DeviceFactoryTest, TextFieldsWithoutTerminatorAreCutAtTheirSize) {
    FAKE_CAMERA camera;
    camera.manufacturer = std::string(40, 'M');  // fills its 32 bytes, no NUL
    camera.model = std::string(32, 'm');
    m_bus.AddCamera(camera);
    EXPECT_EQ(m_factory.GetDeviceNames(),
              NAMES{std::string(32, 'M') + "::" + std::string(32, 'm') + "::MAC00:30:53:0A:0B:0C"});
}

TEST_F(DeviceFactoryTest, NamesFollowArrivalOrderAndRepeatsAreKept) {
    AddCamera(2, "B");
    AddCamera(1, "A");
    m_bus.onDiscovery = [](uint16_t, std::vector<DATAGRAM>& answers) {
        answers.push_back(answers.front());
    };
    EXPECT_EQ(m_factory.GetDeviceNames(),
              (NAMES{"B::X1::MAC00:30:53:0A:0B:02", "A::X1::MAC00:30:53:0A:0B:01",
                     "B::X1::MAC00:30:53:0A:0B:02"}));
    EXPECT_EQ(m_factory.GetNumDevices(), 3u);
}

TEST_F(DeviceFactoryTest, DiscoveryWaitsOnItsOwnPortWithShortTimings) {
    m_bus.AddCamera();
    m_factory.GetDeviceNames();
    EXPECT_EQ(m_bus.OpenedPorts(), std::vector<uint16_t>{CDeviceFactory::kDiscoveryPort});
    EXPECT_TRUE(m_bus.OpenPorts().empty());
    const auto waits = m_bus.WaitSettings(CDeviceFactory::kDiscoveryPort);
    ASSERT_EQ(waits.size(), 2u);  // one answer, then the wait that ends it
    for (const auto& [timeout, retries] : waits) {
        EXPECT_EQ(timeout, CDiscovery::kWaitMs);
        EXPECT_EQ(retries, 1u);
    }
    EXPECT_EQ(TLCRegVal(TLC_REGISTER_COMM_TIMEOUT), TLCDefaultValue(TLC_REGISTER_COMM_TIMEOUT));
    EXPECT_EQ(TLCRegVal(TLC_REGISTER_NUM_OF_RETRIES), TLCDefaultValue(TLC_REGISTER_NUM_OF_RETRIES));
    const SENT broadcast = m_bus.Sent().front();
    EXPECT_EQ(broadcast.ip, htonl(0x7FFFFFFF));  // the adapter's directed broadcast
    EXPECT_EQ(broadcast.port, htons(kGvcpPort));
    EXPECT_EQ(broadcast.bytes.size(), 8u);
    EXPECT_EQ(broadcast.bytes[1], gvcp::kFlagAckRequired | gvcp::kFlagBroadcastAck);
}

TEST_F(DeviceFactoryTest, ListingTwiceWithinThreeSecondsBroadcastsOnce) {
    m_bus.AddCamera();
    m_factory.GetDeviceNames();
    m_clock.Advance(2999);
    EXPECT_EQ(m_factory.GetDeviceNames(), NAMES{kName});
    EXPECT_EQ(m_bus.Broadcasts(), 1);
    m_clock.Advance(1);
    EXPECT_EQ(m_factory.GetDeviceNames(), NAMES{kName});
    EXPECT_EQ(m_bus.Broadcasts(), 2);
}

TEST_F(DeviceFactoryTest, FactoriesOfOneBusShareTheCachedDiscovery) {
    m_bus.AddCamera();
    EXPECT_EQ(m_factory.GetNumDevices(), 1u);
    CDeviceFactory next(&m_bus, kBus);
    EXPECT_EQ(next.GetDeviceNames(), NAMES{kName});
    std::unique_ptr<CDevice> device(next.Open(kName));
    EXPECT_NE(device, nullptr);
    EXPECT_EQ(m_bus.Broadcasts(), 1);
    CDeviceFactory other(&m_bus, "Filter\\Other");
    other.GetDeviceNames();
    EXPECT_EQ(m_bus.Broadcasts(), 2);  // another bus has its own entry
}

TEST_F(DeviceFactoryTest, CountingAlwaysBroadcastsAndEmptiesEveryBusEntry) {
    m_bus.AddCamera();
    CDeviceFactory other(&m_bus, "Filter\\Other");
    other.GetDeviceNames();
    m_factory.GetDeviceNames();
    EXPECT_EQ(m_bus.Broadcasts(), 2);
    EXPECT_EQ(m_factory.GetNumDevices(), 1u);
    EXPECT_EQ(m_factory.GetNumDevices(), 1u);
    EXPECT_EQ(m_bus.Broadcasts(), 4);
    other.GetDeviceNames();
    EXPECT_EQ(m_bus.Broadcasts(), 5);
}

TEST_F(DeviceFactoryTest, OnlyRealAnswersToThisDiscoveryAreParsed) {
    m_bus.AddCamera();
    m_bus.onDiscovery = [&](uint16_t id, std::vector<DATAGRAM>& answers) {
        const auto full = answers.front().bytes;
        const size_t fullSize = full.size();
        auto other = [&](uint16_t answer, uint16_t ackId) {
            auto bytes = full;
            wire::StoreBE16(bytes.data() + 2, answer);
            wire::StoreBE16(bytes.data() + 6, ackId);
            return bytes;
        };
        answers.push_back(FromCamera(other(gvcp::GVCP_READREG_ACK, id)));        // answer
        answers.push_back(FromCamera(other(gvcp::GVCP_DISCOVERY_ACK, id + 1)));  // id
        answers.push_back(FromCamera(full, 5000));                               // port
        answers.push_back(FromCamera({0x00, 0x00, 0x00}));                       // short
        answers.push_back(FromCamera(std::vector<uint8_t>(full.begin(), full.end() - 8)));
        answers.push_back(FromCamera(Ack(0, gvcp::GVCP_DISCOVERY_ACK, id, 100, 108)));
        answers.push_back(FromCamera(Ack(0x8001, gvcp::GVCP_DISCOVERY_ACK, id, 0, 8)));
        EXPECT_EQ(fullSize, 256u);
    };
    EXPECT_EQ(m_factory.GetDeviceNames(), NAMES{kName});
    // The camera's answer, the truncated one, the short record and the empty acknowledge.
    EXPECT_EQ(m_factory.GetNumDevices(), 4u);
}

TEST_F(DeviceFactoryTest, AnswerListIsCapped) {
    m_bus.AddCamera();
    m_bus.onDiscovery = [](uint16_t, std::vector<DATAGRAM>& answers) {
        const DATAGRAM first = answers.front();
        answers.assign(CDiscovery::kMaxAnswers + 50, first);
    };
    EXPECT_EQ(m_factory.GetDeviceNames().size(), CDiscovery::kMaxAnswers);
}

TEST_F(DeviceFactoryTest, EndlessJunkEndsTheDiscovery) {
    m_bus.AddCamera();
    m_bus.onWait = [&] { m_bus.Inject(CDeviceFactory::kDiscoveryPort, {1, 2, 3}, kOtherIp, 1); };
    EXPECT_EQ(m_factory.GetDeviceNames(), NAMES{kName});
    EXPECT_EQ(m_bus.WaitsOn(CDeviceFactory::kDiscoveryPort),
              static_cast<int>(CDiscovery::kMaxDatagrams));
}

TEST_F(DeviceFactoryTest, NoCameraMeansNoNamesNoCountAndNoDevice) {
    EXPECT_TRUE(m_factory.GetDeviceNames().empty());
    EXPECT_EQ(m_factory.GetNumDevices(), 0u);
    EXPECT_EQ(m_factory.Open(kName), nullptr);
}

TEST_F(DeviceFactoryTest, BusyDiscoveryPortIsNotCached) {
    m_bus.AddCamera();
    m_bus.refusedPorts.insert(CDeviceFactory::kDiscoveryPort);
    EXPECT_TRUE(m_factory.GetDeviceNames().empty());
    m_bus.refusedPorts.clear();
    EXPECT_EQ(m_factory.GetDeviceNames(), NAMES{kName});
}

struct NameCase {
    const char* name;
    bool opens;
};

class OpenByNameTest : public DeviceFactoryTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(OpenByNameTest, OnlyTheMacAtTheEndDecides) {
    m_bus.AddCamera();
    std::unique_ptr<CDevice> device(m_factory.Open(GetParam().name));
    EXPECT_EQ(device != nullptr, GetParam().opens);
}

INSTANTIATE_TEST_SUITE_P(
    Names, OpenByNameTest,
    ::testing::Values(NameCase{kName, true}, NameCase{"Acme::X1::MAC00:30:53:0a:0b:0c", true},
                      NameCase{"Other::Model::MAC00:30:53:0A:0B:0C", true},
                      NameCase{"00-30-53-0a-0b-0c", true}, NameCase{"00:30:53:0A:0B:0D", false},
                      NameCase{"0:30:53:0A:0B:0C", false}, NameCase{"", false},
                      NameCase{nullptr, false}, NameCase{"Acme::X1::MACzz:30:53:0A:0B:0C", false},
                      NameCase{"Acme::X1::MAC00:30:53:0A:0B:0", false},
                      NameCase{"Acme::X1::MAC00:30:53:0A:0B: C", false}));

TEST_F(DeviceFactoryTest, OpenedDeviceCarriesTheAcknowledgesIdentity) {
    FAKE_CAMERA& camera = m_bus.AddCamera();
    camera.version = "uC:v2.10 build FPGA:v3.5";
    std::unique_ptr<CDevice> device(m_factory.Open(kName));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->IsValid(), 1);
    EXPECT_STREQ(device->GetManufacturerName(), "Acme");
    EXPECT_STREQ(device->GetModelName(), "X1");
    EXPECT_STREQ(device->GetDeviceVersion(), "uC:v2.10 build FPGA:v3.5");
    EXPECT_EQ(device->GetDeviceIP(), htonl(kCameraIp));
    EXPECT_EQ(std::memcmp(device->GetDeviceMAC(), &kCameraMac, 6), 0);
    EXPECT_DOUBLE_EQ(device->GetRegisterAccess()->GetMicrocodeVersion(), 2.1);
    EXPECT_DOUBLE_EQ(device->GetRegisterAccess()->GetFPGAVersion(), 3.5);
    // Each open builds a new device.
    std::unique_ptr<CDevice> again(m_factory.Open(kName));
    EXPECT_NE(again.get(), device.get());
}

TEST_F(DeviceFactoryTest, VersionsNeedBothMarkers) {
    double microcode = -1;
    double fpga = -1;
    EXPECT_FALSE(CDeviceFactory::ParseVersions("uC:v2.10", microcode, fpga));
    EXPECT_FALSE(CDeviceFactory::ParseVersions("FPGA:v3.5 uC:vx", microcode, fpga));
    EXPECT_EQ(microcode, -1);
    EXPECT_TRUE(CDeviceFactory::ParseVersions("FPGA:v3.5 uC:v 7", microcode, fpga));
    EXPECT_EQ(microcode, 7);
    EXPECT_EQ(fpga, 3.5);
}

TEST_F(DeviceFactoryTest, OpenRecordsTheManagersKindInTheTransportLayer) {
    testsupport::CTempRegistry registry;
    GetTLC();
    m_bus.AddCamera();
    std::unique_ptr<CDevice> device(m_factory.Open(kName));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(CurrentTLC()->GetRegVal(TLC_REGISTER_DRIVER_TYPE_INUSE), 4u);
    device.reset();
    DestroyTLC();
}

TEST_F(DeviceFactoryTest, ManagerQueriesPassThrough) {
    EXPECT_EQ(m_factory.IsLinkUp(), 1);
    EXPECT_EQ(m_factory.GetAllocatedMemory(), 4096u);
    CDeviceFactory none(nullptr, kBus);
    EXPECT_EQ(none.IsLinkUp(), 0);
    EXPECT_EQ(none.IsLinkingInProgress(), 0);
    EXPECT_TRUE(none.GetDeviceNames().empty());
    EXPECT_EQ(none.Open(kName), nullptr);
}

}  // namespace
