// Reception: filtering by the adapter, frames to sockets, receive requests and polls,
// interrupt moderation on the manual clock, the ring handed back as frames are processed,
// and what the last close does to waiting requests.
#include "drivers/nicmodel/Nic8254x.h"
#include "tests/lanedrive/LanedriveFixture.h"

namespace lanedrivetest {
namespace {

using namespace nic8254x;

constexpr uint16_t kPort = 50123;
constexpr uint32_t kReceiveDescriptors = 64;

class CReceiveTest : public CLanedriveTest {
protected:
    void SetUp() override {
        CLanedriveTest::SetUp();
        m_sync = Open();
        m_async = Open(kFileFlagOverlapped);
        ASSERT_EQ(Configure(m_sync, kReceiveDescriptors, 8), STATUS_SUCCESS);
        m_socket = OpenSocket(m_sync, kPort);
    }

    // LD_RECEIVE_DATA with an output of outLength bytes; the status, output in *out.
    NTSTATUS Receive(uint32_t outLength, std::vector<uint8_t>* out = nullptr) {
        std::vector<uint8_t> buffer(outLength);
        uint32_t bytes = 0;
        const NTSTATUS status =
            Control(m_sync, LD_RECEIVE_DATA, &m_socket, 4, buffer.data(), outLength, &bytes);
        buffer.resize(bytes);
        if (out != nullptr) {
            *out = buffer;
        }
        return status;
    }

    HANDLE m_sync = kInvalidHandle;
    HANDLE m_async = kInvalidHandle;
    uint32_t m_socket = 0;
};

TEST_F(CReceiveTest, AShortAcknowledgeArrivesWithTheFramePadding) {
    // A 12-byte GVCP acknowledge in a minimum-size frame: 60 - 42 = 18 bytes of datagram.
    std::vector<uint8_t> ack(12, 0xA5);
    Inject(UdpFrame(kPort, ack));
    std::vector<uint8_t> out;
    ASSERT_EQ(Receive(1500, &out), STATUS_SUCCESS);
    ASSERT_EQ(out.size(), 12u + 18u);
    EXPECT_EQ(0, std::memcmp(out.data(), kPeerMac, 6));
    EXPECT_EQ(0, std::memcmp(out.data() + 6, &kPeerIp, 4));
    EXPECT_EQ(wire::LoadBE16(out.data() + 10), 3956);
    EXPECT_EQ(0, std::memcmp(out.data() + 12, ack.data(), ack.size()));
    for (size_t i = 24; i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0);
    }
}

TEST_F(CReceiveTest, APollTakesNothing) {
    EXPECT_EQ(Receive(12), STATUS_UNSUCCESSFUL);
    Inject(UdpFrame(kPort, std::vector<uint8_t>(100, 1)));
    std::vector<uint8_t> out;
    EXPECT_EQ(Receive(12, &out), STATUS_SUCCESS);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Receive(12), STATUS_SUCCESS);
    EXPECT_EQ(Receive(1500, &out), STATUS_SUCCESS);
    EXPECT_EQ(out.size(), 112u);
    EXPECT_EQ(Receive(12), STATUS_UNSUCCESSFUL);
}

TEST_F(CReceiveTest, ADatagramTooLongForTheOutputIsLost) {
    Inject(UdpFrame(kPort, std::vector<uint8_t>(100, 1)));
    EXPECT_EQ(Receive(20), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Receive(12), STATUS_UNSUCCESSFUL);
    // Likewise for a request that waited.
    std::vector<uint8_t> buffer(20);
    OVERLAPPED waiting;
    ASSERT_EQ(Control(m_async, LD_RECEIVE_DATA, &m_socket, 4, buffer.data(), 20, nullptr, &waiting),
              STATUS_PENDING);
    Inject(UdpFrame(kPort, std::vector<uint8_t>(100, 1)));
    EXPECT_EQ(waiting.status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Receive(12), STATUS_UNSUCCESSFUL);
}

TEST_F(CReceiveTest, AWaitingRequestTakesTheNextDatagram) {
    std::vector<uint8_t> buffer(1500);
    OVERLAPPED waiting;
    ASSERT_EQ(
        Control(m_async, LD_RECEIVE_DATA, &m_socket, 4, buffer.data(), 1500, nullptr, &waiting),
        STATUS_PENDING);
    Inject(UdpFrame(kPort, std::vector<uint8_t>(700, 7), 5, kPeerIp, 4000));
    ASSERT_EQ(waiting.status, STATUS_PENDING);  // 700 bytes: the moderation timer decides
    m_clock.Advance(11);
    m_model->Tick();
    FlushDeferredCalls();
    EXPECT_EQ(waiting.status, STATUS_SUCCESS);
    EXPECT_EQ(waiting.information, 712u);
    EXPECT_EQ(wire::LoadBE16(buffer.data() + 10), 4000);
    EXPECT_EQ(buffer[12], 7);
}

TEST_F(CReceiveTest, FramesThatAreNotForASocketAreDropped) {
    struct CASE {
        const char* what;
        Frame frame;
    };
    Frame notUdp = UdpFrame(kPort, {1, 2, 3});
    notUdp[23] = 6;
    Frame notIpv4 = UdpFrame(kPort, {1, 2, 3});
    notIpv4[13] = 0x06;
    Frame headerPastEnd = UdpFrame(kPort, {1, 2, 3});
    headerPastEnd[14] = 0x4F;  // 60 bytes of IP header in a 60-byte frame
    static constexpr uint8_t kOtherMac[6] = {0x02, 0, 0, 0, 0, 0x99};
    const CASE cases[] = {
        {"IHL below 5", UdpFrame(kPort, {1, 2, 3}, 4)},
        {"IP header past the frame", headerPastEnd},
        {"not UDP", notUdp},
        {"not IPv4", notIpv4},
        {"another port", UdpFrame(kPort + 1, {1, 2, 3})},
        {"another MAC", UdpFrame(kPort, {1, 2, 3}, 5, kPeerIp, 3956, kOtherMac)},
    };
    for (const CASE& c : cases) {
        Inject(c.frame);
        EXPECT_EQ(Receive(12), STATUS_UNSUCCESSFUL) << c.what;
    }
    // Options in the IP header are skipped; broadcast frames are accepted.
    static constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Inject(UdpFrame(kPort, {9, 8, 7}, 6));
    Inject(UdpFrame(kPort, {6, 5, 4}, 5, kPeerIp, 3956, kBroadcast));
    std::vector<uint8_t> out;
    ASSERT_EQ(Receive(1500, &out), STATUS_SUCCESS);
    EXPECT_EQ(out[12], 9);
    ASSERT_EQ(Receive(1500, &out), STATUS_SUCCESS);
    EXPECT_EQ(out[12], 6);
}

TEST_F(CReceiveTest, SmallFramesInterruptAtOnceAndLargeOnesAfterTheDelay) {
    m_model->ReceiveFromWire(UdpFrame(kPort, std::vector<uint8_t>(558, 1)).data(), 600);
    FlushDeferredCalls();
    EXPECT_EQ(Receive(12), STATUS_SUCCESS);  // 600 bytes: small-packet detect
    Receive(1500);
    const Frame large = UdpFrame(kPort, std::vector<uint8_t>(559, 2));  // 601 bytes
    m_model->ReceiveFromWire(large.data(), large.size());
    FlushDeferredCalls();
    EXPECT_EQ(Receive(12), STATUS_UNSUCCESSFUL);
    // RDTR: 10000 x 1.024 us = 10.24 ms after the last frame.
    m_clock.AdvanceMicroseconds(10239);
    m_model->Tick();
    FlushDeferredCalls();
    EXPECT_EQ(Receive(12), STATUS_UNSUCCESSFUL);
    m_clock.AdvanceMicroseconds(1);
    m_model->Tick();
    FlushDeferredCalls();
    EXPECT_EQ(Receive(12), STATUS_SUCCESS);
}

TEST_F(CReceiveTest, TheAbsoluteDelayEndsAStreamOfLargeFrames) {
    const Frame large = UdpFrame(kPort, std::vector<uint8_t>(1000, 3));
    // A frame every 5 ms restarts the packet timer each time; RADV fires 10.24 ms after
    // the first frame all the same.
    for (int i = 0; i < 2; ++i) {
        m_model->ReceiveFromWire(large.data(), large.size());
        m_clock.Advance(5);
        m_model->Tick();
    }
    FlushDeferredCalls();
    EXPECT_EQ(Receive(12), STATUS_UNSUCCESSFUL);
    m_model->ReceiveFromWire(large.data(), large.size());
    m_clock.AdvanceMicroseconds(241);
    m_model->Tick();
    FlushDeferredCalls();
    EXPECT_EQ(Receive(12), STATUS_SUCCESS);
}

TEST_F(CReceiveTest, TheRingKeepsReceivingAfterTheDriverCaughtUp) {
    const Frame large = UdpFrame(kPort, std::vector<uint8_t>(1000, 3));
    // Fill every descriptor the adapter owns before the driver runs, then let it catch up,
    // twice over: a tail that left no descriptor to the adapter would lose every later frame.
    for (int round = 0; round < 3; ++round) {
        for (uint32_t i = 0; i < kReceiveDescriptors - 1; ++i) {
            m_model->ReceiveFromWire(large.data(), large.size());
        }
        m_clock.Advance(11);
        m_model->Tick();
        FlushDeferredCalls();
    }
    const nicmodel::NIC_COUNTERS counters = m_model->Counters();
    EXPECT_EQ(counters.framesReceived, 3u * (kReceiveDescriptors - 1));
    EXPECT_EQ(counters.framesMissed, 0u);
    EXPECT_EQ(m_driver->Adapter(0)->Diagnostics().framesToSockets, 3u * (kReceiveDescriptors - 1));
    // One more than the ring holds: the adapter misses at most that one (the driver's
    // deferred call may hand a descriptor back while the frames arrive), and every frame is
    // either received or counted as missed, none lost on the way to the sockets.
    for (uint32_t i = 0; i < kReceiveDescriptors; ++i) {
        m_model->ReceiveFromWire(large.data(), large.size());
    }
    m_clock.Advance(11);
    m_model->Tick();
    FlushDeferredCalls();
    const nicmodel::NIC_COUNTERS after = m_model->Counters();
    EXPECT_LE(after.framesMissed, 1u);
    EXPECT_EQ(after.framesReceived - counters.framesReceived + after.framesMissed,
              kReceiveDescriptors);
    EXPECT_EQ(m_driver->Adapter(0)->Diagnostics().framesToSockets, after.framesReceived);
}

TEST_F(CReceiveTest, ClosingTheSocketOrTheLastHandleCancelsWaitingRequests) {
    std::vector<uint8_t> buffer(1500);
    OVERLAPPED waiting;
    ASSERT_EQ(
        Control(m_async, LD_RECEIVE_DATA, &m_socket, 4, buffer.data(), 1500, nullptr, &waiting),
        STATUS_PENDING);
    ASSERT_EQ(Control(m_sync, LD_CLOSE_SOCKET, &m_socket, 4, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(waiting.status, STATUS_CANCELLED);
    EXPECT_EQ(Control(m_sync, LD_CLOSE_SOCKET, &m_socket, 4, nullptr, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Receive(12), STATUS_INVALID_PARAMETER);

    const uint32_t socket = OpenSocket(m_sync, kPort);
    OVERLAPPED second;
    ASSERT_EQ(Control(m_async, LD_RECEIVE_DATA, &socket, 4, buffer.data(), 1500, nullptr, &second),
              STATUS_PENDING);
    Close(m_sync);
    EXPECT_EQ(second.status, STATUS_PENDING);
    const HANDLE other = Open();
    Close(m_async);
    EXPECT_EQ(second.status, STATUS_CANCELLED);
    Close(other);
    EXPECT_FALSE(m_driver->Adapter(0)->IsConfigured());
}

TEST_F(CReceiveTest, RequestSizesAreChecked) {
    uint8_t out[200];
    uint8_t in[8] = {};
    wire::StoreLE<uint32_t>(in, m_socket);
    EXPECT_EQ(Control(m_sync, LD_RECEIVE_DATA, in, 3, out, 100), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Control(m_sync, LD_RECEIVE_DATA, in, 4, out, 11), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Control(m_sync, LD_OPEN_SOCKET, in, 8, out, 4), STATUS_INVALID_PARAMETER);
    LD_ENDPOINT local{};
    EXPECT_EQ(Control(m_sync, LD_OPEN_SOCKET, &local, 12, out, 3), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Control(m_sync, LD_NEXT_REQ_ID, in, 4, out, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Control(m_sync, LD_GET_STATS, in, 4, out, 128), STATUS_BUFFER_TOO_SMALL);
}

}  // namespace
}  // namespace lanedrivetest
