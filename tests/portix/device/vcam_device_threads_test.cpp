// End to end: the device factory, the device and its streams on a socket manager in one
// private network namespace, the virtual camera program in another, joined by veth. Every
// test's traffic is captured on the camera side and must decode cleanly with tshark.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "portix/device/Device.h"
#include "portix/errors/ErrorReporter.h"
#include "portix/factories/DeviceFactory.h"
#include "portix/device/ImageStream.h"
#include "portix/system/TLC.h"
#include "tests/portix/protocol/gvcp_loopback.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VcamSession.h"

using namespace testsupport;
namespace bs = gvcp::bootstrap;

namespace {

// The camera's test-event registers (its own feature registers).
constexpr uint32_t kEventTestGenerate = 0x00010070;
constexpr uint32_t kEventDataTestGenerate = 0x00010074;
constexpr uint16_t kTestEventId = 0x9002;
constexpr uint16_t kTestEventDataId = 0x9003;
constexpr uint16_t kMessagePort = 5600;

// The socket manager, counting the discovery broadcasts it sends.
class CCountingManager : public gvcptest::CTestSocketManager {
public:
    using gvcptest::CTestSocketManager::CTestSocketManager;
    short SendSS(uint8_t slot, const void* data, uint32_t length, uint32_t ip, uint16_t port,
                 const _MAC_ADDR_TAG* mac) override {
        if (ip == IPBroadcastAddress()) {
            ++broadcasts;
        }
        return CSocketManager::SendSS(slot, data, length, ip, port, mac);
    }
    std::atomic<int> broadcasts{0};
};

size_t CountEntries(const char* directory) {
    size_t count = 0;
    if (DIR* dir = opendir(directory)) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// Another application on its own address: a bare UDP socket that speaks GVCP to the camera.
class COtherHost {
public:
    explicit COtherHost(uint32_t ipHostOrder) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in local = gvcptest::CPeer::Address(ipHostOrder, 0);
        m_bound = bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
    }
    ~COtherHost() { close(m_fd); }
    bool Bound() const { return m_bound; }

    // The acknowledge's GigE Vision status, or -1 when none came.
    int WriteRegister(uint32_t address, uint32_t value) {
        uint8_t raw[4];
        wire::StoreBE32(raw, value);
        uint8_t out[gvcp::kMaxDatagram];
        const size_t n = gvcp::EncodeWriteRegCmd(out, sizeof(out), ++m_reqId, &address, raw, 1);
        return Transact(out, n, nullptr);
    }
    int ReadRegister(uint32_t address, uint32_t* value) {
        uint8_t out[gvcp::kMaxDatagram];
        const size_t n = gvcp::EncodeReadRegCmd(out, sizeof(out), ++m_reqId, &address, 1);
        return Transact(out, n, value);
    }

private:
    int Transact(const uint8_t* request, size_t size, uint32_t* value) {
        const sockaddr_in camera = gvcptest::CPeer::Address(CVethLink::kCameraIp, gvcp::kGvcpPort);
        sendto(m_fd, request, size, 0, reinterpret_cast<const sockaddr*>(&camera), sizeof(camera));
        pollfd entry{m_fd, POLLIN, 0};
        while (poll(&entry, 1, 1000) > 0) {
            uint8_t in[gvcp::kMaxDatagram];
            const ssize_t n = recv(m_fd, in, sizeof(in), 0);
            gvcp::ACK_VIEW ack;
            if (n > 0 && gvcp::DecodeAck(in, static_cast<size_t>(n), ack) && ack.ackId == m_reqId) {
                if (value != nullptr) {
                    gvcp::ReadWord(ack.payload, ack.payloadSize, 0, *value);
                }
                return ack.status;
            }
        }
        return -1;
    }

    int m_fd = -1;
    bool m_bound = false;
    uint16_t m_reqId = 0;
};

class VcamDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        CDeviceFactory::ClearDiscoveryCache();
        GetErrorReporter().ClearAllErrors();
        m_session.Start("device.pcap");
        if (HasFatalFailure()) {
            return;
        }
        m_busName = m_session.HostBusName();
        m_nic = std::make_unique<CCountingManager>(m_busName.c_str());
        ASSERT_EQ(m_nic->IsValid(), 1);
        m_factory = std::make_unique<CDeviceFactory>(m_nic.get(), m_busName);
    }

    void TearDown() override {
        m_factory.reset();
        m_nic.reset();
        CDeviceFactory::ClearDiscoveryCache();
        m_session.Finish();
    }

    // The only camera's name, as the factory lists it.
    std::string Name() {
        const std::vector<std::string> names = m_factory->GetDeviceNames();
        return names.size() == 1 ? names[0] : std::string();
    }
    // Opens the camera by name and keeps its heartbeat going, as the transport layer does.
    std::unique_ptr<CDevice> OpenDevice() {
        std::unique_ptr<CDevice> device(m_factory->Open(Name().c_str()));
        if (device && device->IsValid()) {
            device->GetRegisterAccess()->GetHbThread()->Resume();
        }
        return device;
    }
    static uint32_t Read(CDevice& device, uint32_t address) {
        uint32_t raw = 0;
        uint32_t count = 1;
        EXPECT_EQ(device.GetRegisterAccess()->ReadRegisters(&raw, &address, &count), 0)
            << std::hex << address;
        return ntohl(raw);
    }
    static uint16_t Write(CDevice& device, uint32_t address, uint32_t value) {
        const uint32_t raw = htonl(value);
        uint32_t count = 1;
        return device.GetRegisterAccess()->WriteRegisters(&raw, &address, &count);
    }
    static uint64_t TestResult(CImageStream& stream) {
        uint64_t result = 0;
        uint32_t size = sizeof(result);
        EXPECT_EQ(stream.StreamGetStatus(CImageStream::kStatusTestResult, &result, &size), 0);
        return result;
    }

    CVcamSession m_session;
    std::string m_busName;
    std::unique_ptr<CCountingManager> m_nic;
    std::unique_ptr<CDeviceFactory> m_factory;
};

TEST_F(VcamDeviceTest, DiscoveryNamesTheCameraExactlyAndListsOnceInThreeSeconds) {
    const std::vector<std::string> names = m_factory->GetDeviceNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(m_factory->GetDeviceNames(), names);  // within 3 s: the cached result
    CDeviceFactory next(m_nic.get(), m_busName);    // as the system factory builds anew
    EXPECT_EQ(next.GetDeviceNames(), names);
    std::unique_ptr<CDevice> device(next.Open(names[0].c_str()));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(m_nic->broadcasts.load(), 1);

    // The name carries what the camera's own registers say.
    const uint32_t high = Read(*device, bs::DEVICE_MAC_HIGH);
    const uint32_t low = Read(*device, bs::DEVICE_MAC_LOW);
    char expected[96];
    std::snprintf(expected, sizeof(expected),
                  "VORN::VirtualCamera::MAC%02X:%02X:%02X:%02X:%02X:%02X", (high >> 8) & 0xFF,
                  high & 0xFF, low >> 24, (low >> 16) & 0xFF, (low >> 8) & 0xFF, low & 0xFF);
    EXPECT_EQ(names[0], expected);
    EXPECT_EQ(device->GetDeviceIP(), htonl(CVethLink::kCameraIp));
    EXPECT_STREQ(device->GetModelName(), "VirtualCamera");

    EXPECT_EQ(m_factory->GetNumDevices(), 1u);  // counting always asks the bus again
    EXPECT_EQ(m_nic->broadcasts.load(), 2);
}

TEST_F(VcamDeviceTest, OpeningClaimsControlAndTheHeartbeatKeepsIt) {
    {
        // A short heartbeat timeout for the next owner, so keeping control is seen quickly.
        std::unique_ptr<CDevice> setup(m_factory->Open(Name().c_str()));
        ASSERT_NE(setup, nullptr);
        ASSERT_EQ(Write(*setup, bs::HEARTBEAT_TIMEOUT, 600), 0);
    }
    auto device = OpenDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->GetRegisterAccess()->GetClaimedPrivilege(), 1);
    EXPECT_EQ(Read(*device, bs::CCP), gvcp::CCP_CONTROL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // 2.5 heartbeat timeouts
    {
        CDeviceRegisterAccess rival(m_nic.get(), htonl(CVethLink::kCameraIp), "rival",
                                    device->GetDeviceMAC());
        EXPECT_EQ(rival.GetClaimedPrivilege(), 2) << "control still held through the heartbeat";
    }
    EXPECT_EQ(Write(*device, bs::SCPD(0), 100), 0);
    device.reset();  // gives control up
    auto next = OpenDevice();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetRegisterAccess()->GetClaimedPrivilege(), 1);
}

TEST_F(VcamDeviceTest, UrlComesFromTheFirstUrlRegister) {
    auto device = OpenDevice();
    ASSERT_NE(device, nullptr);
    unsigned size = 0;
    ASSERT_EQ(device->DevGetXml(nullptr, &size, true), GC_ERR_INVALID_BUFFER_SIZE);
    std::vector<char> url(size);
    ASSERT_EQ(device->DevGetXml(url.data(), &size, true), GC_ERR_SUCCESS);
    unsigned long address = 0;
    unsigned long length = 0;
    char file[128] = {};
    ASSERT_EQ(std::sscanf(url.data(), "Local:%127[^;];%lx;%lx", file, &address, &length), 3)
        << url.data();
    // The file it names is the camera's description.
    std::vector<char> head(64, 0);
    uint32_t count = 16;
    ASSERT_EQ(
        device->GetRegisterAccess()->ReadMem(head.data(), static_cast<uint32_t>(address), &count),
        0);
    EXPECT_NE(std::string(head.data(), 64).find("<?xml"), std::string::npos);
}

TEST_F(VcamDeviceTest, StreamChannelIsSetUpAndThePathCarriesThePacketSize) {
    auto device = OpenDevice();
    ASSERT_NE(device, nullptr);
    CImageStream* stream = device->GetImageStream(0);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->InitImageStream(), 1);
    EXPECT_EQ(Read(*device, bs::SCP(0)) & 0xFFFF, 12221u);
    EXPECT_EQ(Read(*device, bs::SCDA(0)), CVethLink::kHostIp);
    EXPECT_EQ(Read(*device, bs::SCPS(0)) & (gvcp::SCPS_FIRE_TEST_PACKET | 0xFFFF), 1500u);
    EXPECT_EQ(stream->GetPacketSize(), 1500u);
    EXPECT_EQ(TestResult(*stream), 1514u);  // 1472 bytes of UDP payload + 42
}

TEST_F(VcamDeviceTest, SmallerPathMtuFailsThePacketSizeTest) {
    ASSERT_TRUE(m_session.Link().SetMtu(1000));
    auto device = OpenDevice();
    ASSERT_NE(device, nullptr);
    CImageStream* stream = device->GetImageStream(0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->InitImageStream(), 0);
    EXPECT_EQ(GetErrorReporter().GetLastCode(), ERR_GVCP_COMMUNICATION | 0x0580);
    EXPECT_EQ(TestResult(*stream), 0u);
    // A size the path carries passes.
    uint32_t size = 1000;
    ASSERT_EQ(stream->SetPacketSize(&size), 0);
    EXPECT_EQ(stream->InitImageStream(), 1);
    EXPECT_EQ(TestResult(*stream), 1014u);
    EXPECT_EQ(Read(*device, bs::SCPS(0)) & 0xFFFF, 1000u);
}

TEST_F(VcamDeviceTest, CameraEventsReachGetEventAndAreAcknowledged) {
    auto device = OpenDevice();
    ASSERT_NE(device, nullptr);
    // Resend after 200 ms, three times, when no acknowledge comes.
    const _CV_OPEN_MESSAGE_CHANNEL request{kMessagePort, -1, static_cast<int32_t>(htonl(200)),
                                           static_cast<int32_t>(htonl(3))};
    ASSERT_EQ(device->OpenMessageChannel(&request), GC_ERR_SUCCESS);
    EXPECT_EQ(Read(*device, bs::MCDA), CVethLink::kHostIp);
    EXPECT_EQ(Read(*device, bs::MCP) & 0xFFFF, kMessagePort);

    const _CV_GET_EVENT wait{3000};
    const _CV_GET_EVENT quiet{800};
    _CV_EVENT event;
    ASSERT_EQ(Write(*device, kEventTestGenerate, 1), 0);
    ASSERT_EQ(device->GetEvent(&wait, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(event.kind, kCvEventKindEvent);
    ASSERT_EQ(event.event.count, 1);
    EXPECT_EQ(+event.event.events[0].eventId, kTestEventId);
    _CV_SEND_EVENT_ACK ack{
        kCvEventKindEvent, {event.event.requestId[0], event.event.requestId[1]}, {0, 0}};
    ASSERT_EQ(device->SendEventAck(&ack), GC_ERR_SUCCESS);
    EXPECT_EQ(device->GetEvent(&quiet, &event), GC_ERR_TIMEOUT) << "acknowledged: not sent again";

    // Without an acknowledge the camera sends the same event again.
    ASSERT_EQ(Write(*device, kEventDataTestGenerate, 1), 0);
    ASSERT_EQ(device->GetEvent(&wait, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(event.kind, kCvEventKindEventData);
    EXPECT_EQ(+event.eventData.eventId, kTestEventDataId);
    ASSERT_GT(+event.eventData.dataLength, 0);
    EXPECT_EQ(event.eventData.data[1], 1);
    const uint8_t first[2] = {event.eventData.requestId[0], event.eventData.requestId[1]};
    ASSERT_EQ(device->GetEvent(&wait, &event), GC_ERR_SUCCESS);
    EXPECT_EQ(event.kind, kCvEventKindEventData);
    EXPECT_EQ(std::memcmp(event.eventData.requestId, first, 2), 0);
    ack = _CV_SEND_EVENT_ACK{kCvEventKindEventData, {first[0], first[1]}, {0, 0}};
    ASSERT_EQ(device->SendEventAck(&ack), GC_ERR_SUCCESS);
    EXPECT_EQ(device->GetEvent(&quiet, &event), GC_ERR_TIMEOUT);

    EXPECT_EQ(device->CloseMessageChannel(), GC_ERR_SUCCESS);
    EXPECT_EQ(Read(*device, bs::MCP) & 0xFFFF, 0u);
}

TEST_F(VcamDeviceTest, CameraHeldByAnotherHostIsRefusedAndLeavesNothingBehind) {
    const std::string name = Name();
    ASSERT_FALSE(name.empty());
    // Another host on the same link takes control and a long heartbeat timeout.
    const uint32_t otherIp = CVethLink::kHostIp + 8;
    ASSERT_TRUE(m_session.Link().Host().Ip(
        {"addr", "add", FormatIp(otherIp) + "/24", "dev", m_session.Link().HostInterface()}));
    COtherHost other(otherIp);
    ASSERT_TRUE(other.Bound());
    ASSERT_EQ(other.WriteRegister(bs::CCP, gvcp::CCP_CONTROL), gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(other.WriteRegister(bs::HEARTBEAT_TIMEOUT, 10000), gvcp::GEV_STATUS_SUCCESS);

    const size_t files = CountEntries("/proc/self/fd");
    const size_t threads = CountEntries("/proc/self/task");
    {
        std::unique_ptr<CDevice> device(m_factory->Open(name.c_str()));
        ASSERT_NE(device, nullptr);
        CDeviceRegisterAccess* access = device->GetRegisterAccess();
        EXPECT_NE(access->GetClaimedPrivilege(), 1) << "control is the other host's";
        EXPECT_EQ(access->WriteCCP(gvcp::CCP_CONTROL),
                  gvcp::HeldStatus(gvcp::GEV_STATUS_ACCESS_DENIED));
        EXPECT_EQ(Write(*device, bs::SCPD(0), 100),
                  gvcp::HeldStatus(gvcp::GEV_STATUS_ACCESS_DENIED));
        // Its stream only watches: nothing is written, the camera's packet size is taken.
        CImageStream* stream = device->GetImageStream(0);
        ASSERT_NE(stream, nullptr);
        uint32_t scda = 0;
        EXPECT_FALSE(stream->IsControlled(&scda));
        EXPECT_EQ(stream->InitImageStream(), 1);
        EXPECT_EQ(stream->GetPacketSize(), 1500u);
        access->GetHbThread()->Resume();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_GT(CountEntries("/proc/self/task"), threads);
    }
    EXPECT_EQ(CountEntries("/proc/self/task"), threads) << "the heartbeat thread is gone";
    EXPECT_EQ(CountEntries("/proc/self/fd"), files) << "every socket is closed";
    uint32_t ccp = 0;
    uint32_t primary = 0;
    ASSERT_EQ(other.ReadRegister(bs::CCP, &ccp), gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(other.ReadRegister(bs::PRIMARY_APPLICATION_IP, &primary), gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(ccp, gvcp::CCP_CONTROL);
    EXPECT_EQ(primary, otherIp) << "the other host still holds the camera";
}

}  // namespace
