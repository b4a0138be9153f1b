// The image stream's set-up against the fake camera bus: the stream channel registers, the
// packet-size test, multicast, and the operations it forwards to the adapter manager.
#include "portix/device/ImageStream.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/Clock.h"
#include "portix/device/Device.h"
#include "portix/errors/ErrorReporter.h"
#include "tests/portix/device/fake_camera_bus.h"

using namespace devicetest;
namespace bs = gvcp::bootstrap;
using WRITES = std::vector<std::pair<uint32_t, uint32_t>>;

namespace {

constexpr uint32_t kFire = gvcp::SCPS_FIRE_TEST_PACKET | gvcp::SCPS_DO_NOT_FRAGMENT;

// Memberships of a group (host order) on this namespace's interfaces: the users counts that
// /proc/net/igmp lists for it.
int GroupUsers(uint32_t group) {
    char key[16];
    std::snprintf(key, sizeof(key), "%08X", static_cast<unsigned>(__builtin_bswap32(group)));
    std::ifstream file("/proc/net/igmp");
    std::string line;
    int users = 0;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string first;
        int count = 0;
        if (fields >> first >> count && first == key) {
            users += count;
        }
    }
    return users;
}

bool HasReport(uint32_t code) {
    error_reportTAG report;
    while (GetErrorReporter().PopErrorReport(report)) {
        if (report.code == code) {
            return true;
        }
    }
    return false;
}

class ImageStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetErrorReporter().ClearAllErrors();
        m_bus.AddCamera();
    }

    CImageStream* Stream(int index = 0) {
        if (!m_device) {
            m_device = std::make_unique<CDevice>(&m_bus, htonl(kCameraIp), &kCameraMac, 1);
            Camera().writes.clear();
            Camera().reads.clear();
        }
        return m_device->GetImageStream(index);
    }
    FAKE_CAMERA& Camera() { return m_bus.Camera(); }

    CFakeCameraBus m_bus;
    std::unique_ptr<CDevice> m_device;
};

// A UDP socket bound to port on every local address (0: one the kernel picks); -1 when the
// port is taken.
int BindUdp(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

uint16_t LocalPort(int fd) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

TEST(StreamHostPortTest, APortHeldElsewhereGivesWayToAFreeOne) {
    // Another process's stream (or anything else) holds the port this stream would like.
    const int holder = BindUdp(0);
    ASSERT_GE(holder, 0);
    const uint16_t held = LocalPort(holder);
    const uint16_t chosen = ChooseStreamHostPort(held);
    EXPECT_NE(chosen, held);
    EXPECT_NE(chosen, 0);
    const int check = BindUdp(chosen);
    EXPECT_GE(check, 0) << "the chosen port is free";
    close(check);
    close(holder);
    EXPECT_EQ(ChooseStreamHostPort(held), held) << "a free port is kept as asked";
}

TEST_F(ImageStreamTest, SecondChannelUsesItsOwnPortAndRegisters) {
    Camera().registers[bs::NUMBER_OF_STREAM_CHANNELS] = 2;
    CImageStream* stream = Stream(1);
    ASSERT_NE(stream, nullptr);
    EXPECT_STREQ(stream->GetName(), "00-30-53-0a-0b-0c\\Stream01");
    EXPECT_EQ(stream->GetHostPort(), 12222);
    EXPECT_TRUE(m_bus.Called("ConfigChannel 1 12222"));

    ASSERT_EQ(stream->InitImageStream(), 1);
    EXPECT_EQ(Camera().writes, (WRITES{{0x0D58, 0},
                                       {0x0D40, 12222},
                                       {0x0D58, kHostIp},
                                       {0x0D44, kFire | 1500},
                                       {0x0D44, 1500}}));
    EXPECT_EQ(stream->GetPacketSize(), 1500u);
    EXPECT_EQ(Camera().registers[bs::SCP(0)], 0u);  // channel 0 untouched
}

TEST_F(ImageStreamTest, MulticastDestinationIsKeptAndJoinedOnce) {
    const uint32_t group = 0xEF4D0A01;  // 239.77.10.1
    Camera().registers[bs::SCDA(0)] = group;
    CImageStream* stream = Stream();
    ASSERT_EQ(stream->InitImageStream(), 1);
    EXPECT_EQ(Camera().WritesTo(bs::SCDA(0)), std::vector<uint32_t>{group});  // only written back
    EXPECT_EQ(stream->GetMulticastGroup(), htonl(group));
    EXPECT_EQ(GroupUsers(group), 1);
    ASSERT_EQ(stream->InitImageStream(), 1);  // set up again: still one membership
    EXPECT_EQ(GroupUsers(group), 1);
    m_device.reset();
    EXPECT_EQ(GroupUsers(group), 0);  // left with the stream
}

TEST_F(ImageStreamTest, WatcherOfAMulticastStreamWritesNothingAndJoins) {
    const uint32_t group = 0xEF4D0A02;
    Camera().registers[bs::SCDA(0)] = group;
    Camera().registers[bs::SCPS(0)] = gvcp::SCPS_DO_NOT_FRAGMENT | 8000;
    CImageStream* stream = Stream();
    Camera().heldByOther = true;
    uint32_t scda = 0;
    EXPECT_FALSE(stream->IsControlled(&scda));
    EXPECT_EQ(scda, group);
    ASSERT_EQ(stream->InitImageStream(), 1);
    EXPECT_TRUE(Camera().writes.empty());
    EXPECT_EQ(stream->GetPacketSize(), 8000u);
    EXPECT_EQ(GroupUsers(group), 1);
}

TEST_F(ImageStreamTest, WithoutTheSizeCheckOnlyThePacketSizeIsWrittenBack) {
    CTLCOverride off(TLC_REGISTER_MTU_CHECK_ENABLED, 0);
    CImageStream* stream = Stream();
    EXPECT_EQ(stream->DiscoverMTU(), 0);
    EXPECT_EQ(Camera().writes, (WRITES{{bs::SCPS(0), 1500}}));
    EXPECT_TRUE(m_bus.OpenPorts().count(12221) == 0);
}

struct TestPacketCase {
    int payload;      // UDP payload of the camera's test packet; -1: none arrives
    uint64_t result;  // what 1001 reports
    uint16_t status;
};

class PacketSizeTest : public ImageStreamTest,
                       public ::testing::WithParamInterface<TestPacketCase> {};

TEST_P(PacketSizeTest, OnePacketOfTheConfiguredSizeMustArrive) {
    const TestPacketCase c = GetParam();
    if (c.payload < 0) {
        Camera().pathMtu = 1400;
    } else {
        Camera().testPacketPayload = c.payload;
    }
    CImageStream* stream = Stream();
    Camera().registers[bs::SCP(0)] = 12221;  // where the camera sends the test packet
    EXPECT_EQ(stream->DiscoverMTU(), c.status);
    uint64_t result = 99;
    uint32_t size = sizeof(result);
    ASSERT_EQ(stream->StreamGetStatus(CImageStream::kStatusTestResult, &result, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(result, c.result);
    // The test packet was asked for, then the plain size written back; the slot is gone.
    EXPECT_EQ(Camera().WritesTo(bs::SCPS(0)), (std::vector<uint32_t>{kFire | 1500, 1500}));
    EXPECT_EQ(m_bus.OpenPorts().count(12221), 0u);
    // The waits ran with the test's timing; this thread's registers are back afterwards.
    EXPECT_GE(m_bus.WaitsOn(12221), 1);
    for (const uint32_t timeout : m_bus.WaitTimeouts(12221)) {
        EXPECT_EQ(timeout, 2000u);
    }
    EXPECT_EQ(TLCRegVal(TLC_REGISTER_COMM_TIMEOUT), TLCDefaultValue(TLC_REGISTER_COMM_TIMEOUT));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PacketSizeTest,
                         ::testing::Values(TestPacketCase{1400, 1442, 0x0580},
                                           TestPacketCase{1458, 1500, 0},
                                           TestPacketCase{1472, 1514, 0},
                                           TestPacketCase{-1, 0, 0x0580}));

// ---- Packet-size negotiation ---------------------------------------------------------

struct NegotiationCase {
    const char* name;
    uint32_t pathMtu;
    uint32_t maxSize;
    bool fires;
    uint32_t size;  // the size chosen
    bool testPackets;
    uint32_t maxProbes;
};

class NegotiationTest : public ImageStreamTest,
                        public ::testing::WithParamInterface<NegotiationCase> {};

TEST_P(NegotiationTest, LargestSizeThatArrivesIsWrittenAndSettled) {
    const NegotiationCase c = GetParam();
    Camera().pathMtu = c.pathMtu;
    Camera().firesTestPackets = c.fires;
    Camera().registers[bs::SCPS(0)] = 1500;
    CImageStream* stream = Stream();
    CImageStream::PACKET_SIZE_NEGOTIATION result;
    ASSERT_EQ(stream->NegotiatePacketSize(c.maxSize, result), 0);
    EXPECT_EQ(result.packetSize, c.size);
    EXPECT_EQ(result.testPackets, c.testPackets);
    EXPECT_LE(result.probes, c.maxProbes);
    EXPECT_EQ(stream->GetPacketSize(), c.size);
    // The destination first, so that the test packets come here; the size last, plain.
    EXPECT_EQ(Camera().WritesTo(bs::SCP(0)), std::vector<uint32_t>{12221});
    EXPECT_EQ(Camera().WritesTo(bs::SCDA(0)).back(), kHostIp);
    const std::vector<uint32_t> sizes = Camera().WritesTo(bs::SCPS(0));
    EXPECT_EQ(sizes.size(), result.probes + 1);
    EXPECT_EQ(sizes.back(), c.size);
    EXPECT_EQ(m_bus.OpenPorts().count(12221), 0u);
    // The stream's set-up takes the settled size without a test packet of its own.
    Camera().writes.clear();
    EXPECT_EQ(stream->DiscoverMTU(), 0);
    EXPECT_EQ(Camera().WritesTo(bs::SCPS(0)), std::vector<uint32_t>{c.size});
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NegotiationTest,
    ::testing::Values(NegotiationCase{"jumbo path", 9000, 9000, true, 9000, true, 1},
                      NegotiationCase{"standard path behind a jumbo host", 1500, 9000, true, 1500,
                                      true, 14},
                      NegotiationCase{"odd path", 1234, 1500, true, 1232, true, 10},
                      NegotiationCase{"below the floor", 500, 1500, true, 1500, false, 2},
                      NegotiationCase{"no test packets", 9000, 9000, false, 1500, false, 2}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST_F(ImageStreamTest, NegotiationNeedsControl) {
    Camera().heldByOther = true;
    CImageStream::PACKET_SIZE_NEGOTIATION result;
    EXPECT_EQ(Stream()->NegotiatePacketSize(0, result), 0x0680);
    EXPECT_TRUE(Camera().WritesTo(bs::SCPS(0)).empty());
}

TEST_F(ImageStreamTest, FailedTestLeavesItsResultForTheClient) {
    Camera().firesTestPackets = false;
    CImageStream* stream = Stream();
    Camera().registers[bs::SCP(0)] = 12221;
    EXPECT_EQ(stream->DiscoverMTU(), 0x0580);
    EXPECT_EQ(stream->GetPacketSize(), 1500u);
    EXPECT_EQ(stream->GetTestResult(), 0u);
}

TEST_F(ImageStreamTest, TestPacketFromAnotherSenderDoesNotCount) {
    CImageStream* stream = Stream();
    Camera().registers[bs::SCP(0)] = 12221;
    Camera().pathMtu = 1000;  // the camera's own packet is lost
    bool injected = false;
    m_bus.onWait = [&] {
        if (!injected) {
            injected = m_bus.Inject(12221, std::vector<uint8_t>(1472), kOtherIp, 20202);
        }
    };
    EXPECT_EQ(stream->DiscoverMTU(), 0x0580);
    m_bus.onWait = nullptr;
    EXPECT_TRUE(injected);
    uint64_t result = 99;
    uint32_t size = sizeof(result);
    stream->StreamGetStatus(CImageStream::kStatusTestResult, &result, &size);
    EXPECT_EQ(result, 0u);
}

TEST_F(ImageStreamTest, PacketSizeWithoutRoomForHeadersIsRefused) {
    Camera().registers[bs::SCPS(0)] = 36;
    CImageStream* stream = Stream();
    EXPECT_EQ(stream->InitImageStream(), 0);
    EXPECT_TRUE(Camera().WritesTo(bs::SCPS(0)).empty());
    EXPECT_TRUE(HasReport(ERR_ILLEGAL_PACKET_SIZE));
    EXPECT_EQ(stream->GetPacketSize(), 0u);

    Camera().heldByOther = true;  // a watcher takes the size as it is, but not this one
    EXPECT_EQ(stream->InitImageStream(), 0);
    EXPECT_EQ(stream->GetPacketSize(), 0u);

    Camera().heldByOther = false;
    Camera().registers[bs::SCPS(0)] = 37;
    EXPECT_EQ(stream->InitImageStream(), 1);
    EXPECT_EQ(stream->GetPacketSize(), 37u);
}

TEST_F(ImageStreamTest, FailedSetUpIsReportedWithTheCombinedStatus) {
    CImageStream* stream = Stream();
    Camera().pathMtu = 1000;
    GetErrorReporter().ClearAllErrors();
    EXPECT_EQ(stream->InitImageStream(), 0);
    EXPECT_EQ(GetErrorReporter().GetLastCode(), ERR_GVCP_COMMUNICATION | 0x0580);
}

TEST_F(ImageStreamTest, PacketDelayBelowTwentyIsRefused) {
    CImageStream* stream = Stream();
    EXPECT_EQ(stream->SetPacketDelay(19), 0x0280);
    EXPECT_TRUE(Camera().writes.empty());
    EXPECT_EQ(stream->SetPacketDelay(20), 0);
    EXPECT_EQ(Camera().writes, (WRITES{{bs::SCPD(0), 20}}));
}

TEST_F(ImageStreamTest, HeartbeatRateOutsideItsRangeIsALocalProblem) {
    CImageStream* stream = Stream();
    for (const auto& [value, status] : std::vector<std::pair<uint32_t, uint16_t>>{
             {199, 0x0880}, {200, 0}, {10000, 0}, {10001, 0x0880}}) {
        Camera().registers[bs::HEARTBEAT_TIMEOUT] = value;
        uint16_t rate = 0;
        EXPECT_EQ(stream->ReadHeartBeatRate(&rate), status) << value;
        EXPECT_EQ(rate, status == 0 ? value : 0u) << value;
    }
}

TEST_F(ImageStreamTest, ChannelTheManagerCannotConfigureIsReported) {
    m_bus.configChannelResult = 0;
    Stream();
    EXPECT_TRUE(HasReport(ERR_NO_VALID_CONFIGURATION));
}

// ---- Forwarded operations -----------------------------------------------------------------

TEST_F(ImageStreamTest, BufferOperationsGoToTheManager) {
    CImageStream* stream = Stream();
    m_bus.ClearCalls();
    uintptr_t id = 0;
    char buffer[64];
    void* out = nullptr;
    EXPECT_EQ(stream->StreamAnnounceBuffer(buffer, sizeof(buffer), nullptr, &id), 0);
    EXPECT_EQ(id, 0x1000u);
    EXPECT_EQ(stream->StreamAllocAndAnnounceBuffer(128, nullptr, &out, &id), 0);
    EXPECT_EQ(stream->StreamQueueBuffer(0x1000), 0);
    EXPECT_EQ(stream->StreamFlushQueue(2), 0);
    EXPECT_EQ(stream->StreamGetBufferInfo(0x1000, nullptr, nullptr), 0);
    EXPECT_EQ(stream->StreamRevokeBuffer(0x1000, &out, nullptr), 0);
    EXPECT_EQ(stream->StreamStopAcquisition(3), 0);
    EXPECT_EQ(stream->QueueBuffer(2), 1);
    stream->SetAllocatedMemory(1 << 20);
    EXPECT_EQ(stream->GetAllocatedMemory(), 4096u);
    EXPECT_EQ(m_bus.Calls(),
              (std::vector<std::string>{"AnnounceBuffer 64", "AllocAndAnnounceBuffer 128",
                                        "QueueBuffer 4096", "FlushQueue 2", "GetBufferInfo 4096",
                                        "RevokeBuffer 4096", "StopAcquisition 3", "UnlockImage 2",
                                        "SetMemoryAllocation 1048576"}));
}

TEST_F(ImageStreamTest, StartCopiesTheTransportLayerValuesForTheReceivePath) {
    CImageStream* stream = Stream();
    CTLCOverride image(TLC_REGISTER_MAX_IMAGE_TIME, 777);
    CTLCOverride window(TLC_REGISTER_MAX_RETRANS_TIME, 55);
    CTLCOverride resend(TLC_REGISTER_RETRANS_ENABLED, 0);
    EXPECT_EQ(stream->StreamStartAcquisition(1, ~uint64_t{0}), 0);
    EXPECT_EQ(m_bus.lastStarted, stream);
    EXPECT_TRUE(m_bus.Called("StartAcquisition 1 18446744073709551615"));
    EXPECT_EQ(stream->GetMaxImageTime(), 777u);
    EXPECT_EQ(stream->GetMaxRetransTime(), 55u);
    EXPECT_EQ(stream->GetRetransEnabled(), 0u);
}

TEST_F(ImageStreamTest, BufferIntervalCountsOnlyDeliveredBuffers) {
    platform::CManualClock clock;
    platform::CScopedClock scoped(clock);
    CImageStream* stream = Stream();
    stream->StreamStartAcquisition(0, 1);
    uint8_t info[sizeof(ACQ_INFO)] = {};
    uint64_t interval = 0;
    uint32_t size = sizeof(interval);

    m_bus.waitResults = {{GC_ERR_SUCCESS, true}};
    stream->StreamWaitForBuffer(10, 0, reinterpret_cast<ACQ_INFO*>(info), nullptr);
    EXPECT_EQ(stream->StreamGetStatus(1407, &interval, &size), GC_ERR_ERROR);

    // Polls that time out, or fail without a buffer, in between.
    m_bus.waitResults = {{GC_ERR_TIMEOUT, false}, {GC_ERR_ERROR, false}, {GC_ERR_TIMEOUT, false}};
    for (int i = 0; i < 3; ++i) {
        clock.Advance(10);
        stream->StreamWaitForBuffer(10, 0, reinterpret_cast<ACQ_INFO*>(info), nullptr);
    }
    EXPECT_EQ(stream->GetDeliveredCount(), 1u);
    clock.Advance(10);
    // A buffer delivered incomplete still counts.
    m_bus.waitResults = {{GC_ERR_ERROR, true}};
    EXPECT_EQ(stream->StreamWaitForBuffer(10, 0, reinterpret_cast<ACQ_INFO*>(info), nullptr),
              GC_ERR_ERROR);
    ASSERT_EQ(stream->StreamGetStatus(1407, &interval, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(interval, 40000u);

    stream->StreamStartAcquisition(0, 1);  // a new acquisition starts counting again
    EXPECT_EQ(stream->StreamGetStatus(1407, &interval, &size), GC_ERR_ERROR);
}

TEST_F(ImageStreamTest, StatusNeverWritesPastTheCallersSize) {
    CImageStream* stream = Stream();
    uint8_t data[12];
    std::memset(data, 0xAB, sizeof(data));
    uint32_t size = 4;
    EXPECT_EQ(stream->StreamGetStatus(1001, data, &size), GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, 8u);
    for (uint8_t byte : data) {
        EXPECT_EQ(byte, 0xAB);
    }
    // The manager's 8-byte value does not go into a 4-byte room either.
    m_bus.statusValue = 0x1122334455667788ull;
    size = 4;
    EXPECT_EQ(stream->StreamGetStatus(1406, data, &size), GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(data[0], 0xAB);
    size = 12;
    EXPECT_EQ(stream->StreamGetStatus(1406, data, &size), 0);
    EXPECT_EQ(size, 8u);
    uint64_t value;
    std::memcpy(&value, data, 8);
    EXPECT_EQ(value, 0x1122334455667788ull);
    EXPECT_EQ(data[8], 0xAB);
    // A null buffer asks only for the size; the manager's result comes back.
    m_bus.statusResult = GC_ERR_ERROR;
    size = 0;
    EXPECT_EQ(stream->StreamGetStatus(1400, nullptr, &size), GC_ERR_ERROR);
    EXPECT_EQ(size, 8u);
    // A command the manager has no value for leaves the caller's size alone.
    m_bus.statusValueSize = 0;
    size = 12;
    EXPECT_EQ(stream->StreamGetStatus(0, data, &size), GC_ERR_ERROR);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(stream->StreamGetStatus(0, data, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_F(ImageStreamTest, CallbackRegistrationAndVideoSemaphore) {
    CImageStream* stream = Stream();
    EXPECT_NE(stream->GetVideoSemaphore(), nullptr);
    auto callback = [](int, void*, void*) {};
    EXPECT_EQ(stream->SetCallback(callback, this), 1);
    stream->RemoveCallback();
    EXPECT_EQ(stream->LinkStateChanged(), 0);
}

}  // namespace
