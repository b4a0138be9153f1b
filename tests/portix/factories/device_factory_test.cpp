// Discovery, naming, the per-bus discovery cache and opening by name, against the fake
// camera bus with a manual clock: no test waits.
#include "portix/factories/DeviceFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "platform/Clock.h"
#include "portix/device/Device.h"
#include "portix/protocol/DeviceRegisterAccess.h"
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

TEST_F(DeviceFactoryTest, NamesFollowArrivalOrderAndRepeatsAreOneDevice) {
    AddCamera(2, "B");
    AddCamera(1, "A");
    m_bus.onDiscovery = [](uint16_t, std::vector<DATAGRAM>& answers) {
        answers.push_back(answers.front());
    };
    EXPECT_EQ(m_factory.GetDeviceNames(),
              (NAMES{"B::X1::MAC00:30:53:0A:0B:02", "A::X1::MAC00:30:53:0A:0B:01"}));
    // Every camera answered both broadcasts, and B once more: two devices.
    EXPECT_EQ(m_factory.GetNumDevices(), 2u);
}

TEST_F(DeviceFactoryTest, DiscoveryWaitsOnItsOwnPortWithShortTimings) {
    m_bus.AddCamera();
    m_factory.GetDeviceNames();
    // A port of the control range, opened for the discovery and closed after it.
    ASSERT_EQ(m_bus.OpenedPorts().size(), 1u);
    const uint16_t port = m_bus.OpenedPorts().front();
    EXPECT_GE(port, CDeviceRegisterAccess::kFirstControlPort);
    EXPECT_LT(port,
              CDeviceRegisterAccess::kFirstControlPort + CDeviceRegisterAccess::kControlPortRange);
    EXPECT_TRUE(m_bus.OpenPorts().empty());
    const auto waits = m_bus.WaitTimeouts(port);
    ASSERT_EQ(waits.size(), 3u);  // the answers to both broadcasts, then the wait that ends it
    for (const uint32_t timeout : waits) {
        EXPECT_EQ(timeout, CDiscovery::kWaitMs);
    }
    EXPECT_EQ(TLCRegVal(TLC_REGISTER_COMM_TIMEOUT), TLCDefaultValue(TLC_REGISTER_COMM_TIMEOUT));
    EXPECT_EQ(TLCRegVal(TLC_REGISTER_NUM_OF_RETRIES), TLCDefaultValue(TLC_REGISTER_NUM_OF_RETRIES));
    const std::vector<SENT> sent = m_bus.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].ip, htonl(0x7FFFFFFF));  // the adapter's directed broadcast
    EXPECT_EQ(sent[1].ip, htonl(0xFFFFFFFF));  // the limited broadcast
    for (const SENT& request : sent) {
        EXPECT_EQ(request.port, htons(kGvcpPort));
        EXPECT_EQ(request.bytes, sent[0].bytes) << "one request, the same id";
        EXPECT_EQ(request.bytes.size(), 8u);
        EXPECT_EQ(request.bytes[1], gvcp::kFlagAckRequired | gvcp::kFlagBroadcastAck);
    }
}

TEST_F(DeviceFactoryTest, CamerasHearingOnlyOneBroadcastAreFound) {
    AddCamera(1).hearsDirectedBroadcast = false;  // another subnet, or a limited-only device
    AddCamera(2).hearsLimitedBroadcast = false;
    EXPECT_EQ(m_factory.GetNumDevices(), 2u);
    EXPECT_EQ(m_factory.GetDeviceNames(),
              (NAMES{"Acme::X1::MAC00:30:53:0A:0B:02", "Acme::X1::MAC00:30:53:0A:0B:01"}));
    std::unique_ptr<CDevice> device(m_factory.Open("Acme::X1::MAC00:30:53:0A:0B:01"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetDeviceIP(), htonl(kCameraIp + 1));
}

TEST_F(DeviceFactoryTest, ControlPortsNeverShareAPort) {
    // Users alive at once (a discovery, a probe, open devices) get ports of their own, and a
    // port that another process holds (its open fails) is passed over.
    std::vector<std::unique_ptr<CControlPort>> ports;
    std::set<uint16_t> seen;
    for (int i = 0; i < 20; ++i) {
        ports.push_back(std::make_unique<CControlPort>(&m_bus));
        ASSERT_TRUE(ports.back()->IsOpen());
        EXPECT_TRUE(seen.insert(ports.back()->Port()).second);
    }
    EXPECT_EQ(m_bus.OpenPorts(), seen);
    const uint16_t held = ports.front()->Port();
    ports.clear();
    EXPECT_TRUE(m_bus.OpenPorts().empty()) << "closed with their owners";
    m_bus.refusedPorts.insert(held);
    // The same draw (the same millisecond) tries the refused port first and moves on.
    CControlPort next(&m_bus);
    ASSERT_TRUE(next.IsOpen());
    EXPECT_NE(next.Port(), held);
}

TEST_F(DeviceFactoryTest, UnicastDiscoveryFindsTheCameraWithoutBroadcast) {
    AddCamera(1);
    AddCamera(2);
    std::string name;
    EXPECT_TRUE(m_factory.DiscoverTarget(htonl(kCameraIp + 2), name));
    EXPECT_EQ(name, "Acme::X1::MAC00:30:53:0A:0B:02");
    EXPECT_EQ(m_bus.UnicastDiscoveries(), 1);
    // It ends with the answer: no wait of 1.1 s after it.
    const uint16_t port = m_bus.OpenedPorts().front();
    EXPECT_EQ(m_bus.WaitTimeouts(port).size(), 1u);
    // Opened at once, by a factory of the same bus, without a broadcast.
    CDeviceFactory next(&m_bus, kBus);
    std::unique_ptr<CDevice> device(next.Open(name.c_str()));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetDeviceIP(), htonl(kCameraIp + 2));
    EXPECT_EQ(m_bus.Broadcasts(), 0);
    gvcp::DISCOVERY_ACK record;
    EXPECT_TRUE(next.FindRecord(name.c_str(), record));
    EXPECT_EQ(record.currentIp.Get(), kCameraIp + 2);
    EXPECT_EQ(m_bus.Broadcasts(), 0);
    // Another camera's name is looked for the usual way.
    std::unique_ptr<CDevice> first(next.Open("Acme::X1::MAC00:30:53:0A:0B:01"));
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(m_bus.Broadcasts(), 1);
    // The answer is remembered for 3 s.
    CDeviceFactory::ClearDiscoveryCache();
    EXPECT_TRUE(m_factory.DiscoverTarget(htonl(kCameraIp + 2), name));
    m_clock.Advance(CDeviceFactory::kCacheLifetimeMs);
    m_bus.Camera(1).answersDiscovery = false;
    EXPECT_EQ(std::unique_ptr<CDevice>(next.Open(name.c_str())), nullptr);
}

TEST_F(DeviceFactoryTest, UnicastDiscoveryOfNobodyFindsNothing) {
    AddCamera(1);
    std::string name;
    EXPECT_FALSE(m_factory.DiscoverTarget(htonl(kOtherIp + 7), name));
    EXPECT_FALSE(m_factory.DiscoverTarget(0, name));
    EXPECT_FALSE(m_factory.DiscoverTarget(0xFFFFFFFF, name));
    EXPECT_EQ(m_bus.Broadcasts(), 0);
}

TEST_F(DeviceFactoryTest, CamerasWithoutMacAreNamedByTheirAddress) {
    FAKE_CAMERA& first = AddCamera(1);
    FAKE_CAMERA& second = AddCamera(2);
    first.mac = _MAC_ADDR_TAG{};
    second.mac = _MAC_ADDR_TAG{};
    second.model = "";
    const NAMES names = m_factory.GetDeviceNames();
    EXPECT_EQ(names, (NAMES{"Acme::X1::IP127.0.0.201::MAC00:00:00:00:00:00",
                            "Acme::::IP127.0.0.202::MAC00:00:00:00:00:00"}));
    EXPECT_EQ(m_factory.GetNumDevices(), 2u);
    for (size_t i = 0; i < names.size(); ++i) {
        std::unique_ptr<CDevice> device(m_factory.Open(names[i].c_str()));
        ASSERT_NE(device, nullptr) << names[i];
        EXPECT_EQ(device->GetDeviceIP(), htonl(kCameraIp + 1 + static_cast<uint32_t>(i)));
    }
    // Without an address the name takes the first camera without MAC.
    std::unique_ptr<CDevice> any(m_factory.Open("00:00:00:00:00:00"));
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->GetDeviceIP(), htonl(kCameraIp + 1));
    EXPECT_EQ(std::unique_ptr<CDevice>(m_factory.Open("x::IP127.0.0.9::MAC00:00:00:00:00:00")),
              nullptr);
}

TEST_F(DeviceFactoryTest, EmptyMakerAndModelStillNameAndOpen) {
    FAKE_CAMERA& camera = AddCamera(0x0C);
    camera.manufacturer = "";
    camera.model = "";
    EXPECT_EQ(m_factory.GetDeviceNames(), NAMES{"::::MAC00:30:53:0A:0B:0C"});
    std::unique_ptr<CDevice> device(m_factory.Open("::::MAC00:30:53:0A:0B:0C"));
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->GetModelName(), "");
}

TEST_F(DeviceFactoryTest, ProbeAsksTheCameraOnceWithoutOpeningIt) {
    FAKE_CAMERA& camera = AddCamera(1);
    camera.registers[gvcp::bootstrap::CCP] = gvcp::CCP_CONTROL;
    gvcp::DISCOVERY_ACK record;
    ASSERT_TRUE(m_factory.FindRecord("Acme::X1::MAC00:30:53:0A:0B:01", record));
    uint32_t privilege = 0;
    EXPECT_EQ(m_factory.ProbeControl(record, &privilege), 0);
    EXPECT_EQ(privilege, gvcp::CCP_CONTROL);
    EXPECT_TRUE(camera.writes.empty()) << "nothing written, no privilege taken";
    EXPECT_TRUE(m_bus.OpenPorts().empty());

    camera.ignoresControl = true;
    const size_t before = m_bus.OpenedPorts().size();
    // Ports are drawn from the same seed in the same millisecond: count this probe's waits.
    const uint16_t port = m_bus.OpenedPorts().back();
    const size_t waitsBefore = m_bus.WaitTimeouts(port).size();
    EXPECT_EQ(m_factory.ProbeControl(record, &privilege), 0x0B80);
    ASSERT_EQ(m_bus.OpenedPorts().at(before), port);
    const auto waits = m_bus.WaitTimeouts(port);
    ASSERT_EQ(waits.size(), waitsBefore + 1) << "one attempt";
    EXPECT_EQ(waits.back(), TLCDefaultValue(TLC_REGISTER_COMM_TIMEOUT)) << "the usual wait";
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
        const auto fromOther = [](std::vector<uint8_t> bytes, uint32_t ip) {
            return DATAGRAM{std::move(bytes), htonl(ip), htons(kGvcpPort)};
        };
        answers.push_back(FromCamera(other(gvcp::GVCP_READREG_ACK, id)));        // answer
        answers.push_back(FromCamera(other(gvcp::GVCP_DISCOVERY_ACK, id + 1)));  // id
        answers.push_back(FromCamera(full, 5000));                               // port
        answers.push_back(FromCamera({0x00, 0x00, 0x00}));                       // short
        answers.push_back(FromCamera(std::vector<uint8_t>(full.begin(), full.end() - 8)));
        answers.push_back(FromCamera(Ack(0, gvcp::GVCP_DISCOVERY_ACK, id, 100, 108)));
        answers.push_back(FromCamera(Ack(0x8001, gvcp::GVCP_DISCOVERY_ACK, id, 0, 8)));
        // Devices that answered without a whole record, from addresses of their own.
        answers.push_back(fromOther(Ack(0x8001, gvcp::GVCP_DISCOVERY_ACK, id, 0, 8), kOtherIp));
        answers.push_back(fromOther(Ack(0x8001, gvcp::GVCP_DISCOVERY_ACK, id, 0, 8), kOtherIp));
        answers.push_back(
            fromOther(std::vector<uint8_t>(full.begin(), full.end() - 8), kOtherIp + 1));
        EXPECT_EQ(fullSize, 256u);
    };
    EXPECT_EQ(m_factory.GetDeviceNames(), NAMES{kName});
    // The camera (whose truncated, short and empty answers add nothing), and one device for
    // each other address that answered.
    EXPECT_EQ(m_factory.GetNumDevices(), 3u);
}

TEST_F(DeviceFactoryTest, AnswerListIsCapped) {
    m_bus.AddCamera();
    m_bus.onDiscovery = [](uint16_t, std::vector<DATAGRAM>& answers) {
        const DATAGRAM first = answers.front();
        answers.clear();
        for (size_t i = 0; i < CDiscovery::kMaxAnswers + 50; ++i) {
            DATAGRAM answer = first;
            answer.bytes[gvcp::kHeaderSize + 15] = static_cast<uint8_t>(i);  // MAC byte 6
            answer.bytes[gvcp::kHeaderSize + 14] = static_cast<uint8_t>(i >> 8);
            answers.push_back(answer);
        }
    };
    EXPECT_EQ(m_factory.GetDeviceNames().size(), CDiscovery::kMaxAnswers);
}

TEST_F(DeviceFactoryTest, EndlessJunkEndsTheDiscovery) {
    m_bus.AddCamera();
    uint16_t port = 0;
    m_bus.onWait = [&] {
        port = *m_bus.OpenPorts().begin();
        m_bus.Inject(port, {1, 2, 3}, kOtherIp, 1);
    };
    EXPECT_EQ(m_factory.GetDeviceNames(), NAMES{kName});
    EXPECT_EQ(m_bus.WaitsOn(port), static_cast<int>(CDiscovery::kMaxDatagrams));
}

TEST_F(DeviceFactoryTest, NoCameraMeansNoNamesNoCountAndNoDevice) {
    EXPECT_TRUE(m_factory.GetDeviceNames().empty());
    EXPECT_EQ(m_factory.GetNumDevices(), 0u);
    EXPECT_EQ(m_factory.Open(kName), nullptr);
}

TEST_F(DeviceFactoryTest, NoFreePortMeansNothingCached) {
    m_bus.AddCamera();
    m_bus.refuseEveryPort = true;
    EXPECT_TRUE(m_factory.GetDeviceNames().empty());
    m_bus.refuseEveryPort = false;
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

// The transport-layer object records the manager's kind when it opens a device (see the flat
// interface's tests); the factory itself leaves the transport-layer registers alone.
TEST_F(DeviceFactoryTest, OpeningLeavesTheTransportLayerRegistersAlone) {
    testsupport::CTempRegistry registry;
    GetTLC();
    m_bus.AddCamera();
    std::unique_ptr<CDevice> device(m_factory.Open(kName));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(CurrentTLC()->GetRegVal(TLC_REGISTER_DRIVER_TYPE_INUSE), 0u);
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
