// The transmit path: datagram frames byte for byte, padding by the adapter, the full ring,
// completion after the frame left, cancelled sends and the datagram size limit.
#include <thread>

#include "drivers/nicmodel/Nic8254x.h"
#include "tests/lanedrive/LanedriveFixture.h"

namespace lanedrivetest {
namespace {

using namespace nic8254x;

// Sends datagrams through the driver and compares the frames that reach the in-memory wire, the
// descriptor written for them and the status each request ends with. The synchronous handle
// configures the adapter, opens the socket and serves tests that want a final status straight
// away. The overlapped handle is tied to a completion port, so its sends can be watched while they
// are pending. Tests that need frames in flight stall the model first, then release it and flush
// the deferred calls before looking for completions.
class CTransmitTest : public CLanedriveTest {
protected:
    void SetUp() override {
        CLanedriveTest::SetUp();
        m_sync = Open();
        m_async = Open(kFileFlagOverlapped);
        // 64 receive and 8 transmit descriptors. The full-ring test counts on exactly 8 transmit
        // slots.
        ASSERT_EQ(Configure(m_sync, 64, 8), STATUS_SUCCESS);
        m_socket = OpenSocket(m_sync, 50123);
        // The port is bound to the overlapped handle alone, so sends made through m_sync post
        // nothing to it.
        m_port = CreateIoCompletionPort(m_async, kInvalidHandle, 0);
    }
    void TearDown() override {
        CloseHandle(m_port);
        CLanedriveTest::TearDown();
    }

    // Builds the request as the driver reads it: the socket handle in bytes 0 to 3, little-endian,
    // the destination endpoint from byte 4 and the payload from byte 16. A socket argument of 0
    // stands for the fixture's own socket.
    std::vector<uint8_t> SendInput(size_t length, uint32_t socket = 0) {
        std::vector<uint8_t> input(16 + length);
        wire::StoreLE<uint32_t>(input.data(), socket != 0 ? socket : m_socket);
        LD_ENDPOINT destination{};
        std::memcpy(destination.mac, kPeerMac, 6);
        destination.SetRawIp(kPeerIp);
        wire::StoreBE16(destination.port, 3956);
        std::memcpy(input.data() + 4, &destination, sizeof destination);
        for (size_t i = 0; i < length; ++i) {
            // The pattern starts at 1, so the first payload bytes differ from the zeros used as
            // padding.
            input[16 + i] = static_cast<uint8_t>(i + 1);
        }
        return input;
    }

    HANDLE m_sync = kInvalidHandle;
    HANDLE m_async = kInvalidHandle;
    HANDLE m_port = kInvalidHandle;
    uint32_t m_socket = 0;
};

TEST_F(CTransmitTest, ADatagramGoesOutAsOneFrameAndTheAdapterPadsIt) {
    const std::vector<uint8_t> input = SendInput(10);
    ASSERT_EQ(Control(m_sync, LD_SEND_DATA, input.data(), static_cast<uint32_t>(input.size()),
                      nullptr, 0),
              STATUS_SUCCESS);
    const std::vector<Frame> frames = m_wire.Frames();
    ASSERT_EQ(frames.size(), 1u);
    const Frame& frame = frames[0];
    ASSERT_EQ(frame.size(), 60u);  // 10 + 42 = 52 handed over, padded by the adapter
    EXPECT_EQ(0, std::memcmp(frame.data(), kPeerMac, 6));
    EXPECT_EQ(0, std::memcmp(frame.data() + 6, kAdapterMac, 6));
    EXPECT_EQ(wire::LoadBE16(&frame[12]), 0x0800);
    EXPECT_EQ(frame[14], 0x45);
    EXPECT_EQ(wire::LoadBE16(&frame[16]), 38);  // L + 28
    EXPECT_EQ(frame[22], 128);
    EXPECT_EQ(frame[23], 17);
    EXPECT_EQ(ethframe::IPCheckSum(frame.data() + 14, 20), 0);  // a valid header checksum
    EXPECT_EQ(0, std::memcmp(&frame[26], &kHostIp, 4));
    EXPECT_EQ(0, std::memcmp(&frame[30], &kPeerIp, 4));
    EXPECT_EQ(wire::LoadBE16(&frame[34]), 50123);
    EXPECT_EQ(wire::LoadBE16(&frame[36]), 3956);
    EXPECT_EQ(wire::LoadBE16(&frame[38]), 18);  // L + 8
    // A zero UDP checksum means "not computed", which IPv4 permits.
    EXPECT_EQ(wire::LoadBE16(&frame[40]), 0);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(frame[42 + i], i + 1);
    }
    // Bytes 52 to 59 lie past the 42 header bytes and 10 payload bytes, so they are the padding.
    for (size_t i = 52; i < 60; ++i) {
        EXPECT_EQ(frame[i], 0);
    }
    // The descriptor carries the unpadded length and the command EOP | IFCS | RS.
    const uint64_t ring = m_model->ReadRegister(TDBAL);
    // The register holds a bus address, which the arena turns into a host pointer. This was the
    // first send after configuration, so its descriptor sits at the base of the ring.
    const uint8_t* descriptor = m_model->Arena().Translate(ring, kDescriptorSize);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(wire::LoadLE<uint16_t>(descriptor + 8), 52);
    EXPECT_EQ(descriptor[11], 0x0B);
    // The adapter sets this bit when it writes the descriptor back, so it shows that the slot was
    // finished and not merely filled.
    EXPECT_EQ(descriptor[12] & DESC_DD, DESC_DD);
}

TEST_F(CTransmitTest, RequestLengthsAndHandlesAreChecked) {
    struct CASE {
        size_t inputLength;
        NTSTATUS status;
    };
    // Shorter than handle + endpoint; the longest datagram a buffer takes; one byte more;
    // a length whose header sums would wrap a 16-bit field.
    const size_t longest = laneif::kMaxDatagram;
    // In the last case 65530 + 28 is 65558, which a 16-bit total length would hold as 22. The
    // length therefore has to be refused before the header sums are formed.
    for (const CASE c : {CASE{15, STATUS_INVALID_PARAMETER}, CASE{16 + longest, STATUS_SUCCESS},
                         CASE{16 + longest + 1, STATUS_INVALID_PARAMETER},
                         CASE{16 + 65530, STATUS_INVALID_PARAMETER}}) {
        // SendInput makes at least the 16 leading bytes, so the 15-byte case is built whole and
        // then cut by the resize.
        std::vector<uint8_t> input = SendInput(c.inputLength >= 16 ? c.inputLength - 16 : 0);
        input.resize(c.inputLength);
        EXPECT_EQ(Control(m_sync, LD_SEND_DATA, input.data(), static_cast<uint32_t>(input.size()),
                          nullptr, 0),
                  c.status)
            << c.inputLength;
    }
    const std::vector<Frame> frames = m_wire.Frames();
    // One frame for four requests: the refused lengths put nothing on the wire.
    ASSERT_EQ(frames.size(), 1u);
    // The 42 header bytes and the longest datagram together fill a transmit buffer exactly.
    EXPECT_EQ(frames[0].size(), laneif::kBufferSize);
    // A well-formed request whose handle names no open socket is refused too.
    const std::vector<uint8_t> wrongSocket = SendInput(4, m_socket + 1000);
    EXPECT_EQ(Control(m_sync, LD_SEND_DATA, wrongSocket.data(),
                      static_cast<uint32_t>(wrongSocket.size()), nullptr, 0),
              STATUS_INVALID_PARAMETER);
}

TEST_F(CTransmitTest, AFullRingRefusesAtOnceAndSendsCompleteWhenTheFramesLeft) {
    m_model->StallTransmit(true);
    const std::vector<uint8_t> input = SendInput(20);
    // Sized once and not grown afterwards, because the driver holds pointers to these elements
    // while the sends are pending.
    std::vector<OVERLAPPED> sends(8);
    // M = 8: seven frames in flight fill the ring.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Control(m_async, LD_SEND_DATA, input.data(), static_cast<uint32_t>(input.size()),
                          nullptr, 0, nullptr, &sends[i]),
                  STATUS_PENDING);
    }
    // The eighth send fails in the call itself and does not wait for a slot.
    EXPECT_EQ(Control(m_async, LD_SEND_DATA, input.data(), static_cast<uint32_t>(input.size()),
                      nullptr, 0, nullptr, &sends[7]),
              STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(m_wire.Frames().empty());
    uint32_t bytes = 0;
    uintptr_t key = 0;
    OVERLAPPED* done = nullptr;
    // A timeout of 0 polls the port. The stalled sends must not have completed merely because
    // their descriptors were queued.
    EXPECT_EQ(GetQueuedCompletionStatus(m_port, &bytes, &key, &done, 0), EPortWait::Timeout);
    m_model->StallTransmit(false);
    // Completion runs in deferred calls, so they are flushed before the results are checked.
    FlushDeferredCalls();
    EXPECT_EQ(m_wire.Frames().size(), 7u);
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(GetQueuedCompletionStatus(m_port, &bytes, &key, &done, 1000),
                  EPortWait::Dequeued);
        EXPECT_EQ(done->status, STATUS_SUCCESS);
    }
}

TEST_F(CTransmitTest, ACancelledSendKeepsTheQueueInStepWithTheRing) {
    m_model->StallTransmit(true);
    const std::vector<uint8_t> input = SendInput(20);
    OVERLAPPED first;
    OVERLAPPED second;
    ASSERT_EQ(Control(m_async, LD_SEND_DATA, input.data(), static_cast<uint32_t>(input.size()),
                      nullptr, 0, nullptr, &first),
              STATUS_PENDING);
    ASSERT_EQ(Control(m_async, LD_SEND_DATA, input.data(), static_cast<uint32_t>(input.size()),
                      nullptr, 0, nullptr, &second),
              STATUS_PENDING);
    // Cancelling completes the request at once, while its descriptor is still in the stalled ring.
    // The driver must keep a place for it, or the next finished descriptor would be matched with
    // the wrong send.
    ASSERT_TRUE(CancelIoEx(m_async, &first));
    uint32_t bytes = 0;
    uintptr_t key = 0;
    OVERLAPPED* done = nullptr;
    ASSERT_EQ(GetQueuedCompletionStatus(m_port, &bytes, &key, &done, 1000), EPortWait::Dequeued);
    EXPECT_EQ(done, &first);
    EXPECT_EQ(first.status, STATUS_CANCELLED);
    // The second send completes only when its own frame has left, not with the first's.
    m_model->StallTransmit(false);
    FlushDeferredCalls();
    ASSERT_EQ(GetQueuedCompletionStatus(m_port, &bytes, &key, &done, 1000), EPortWait::Dequeued);
    EXPECT_EQ(done, &second);
    EXPECT_EQ(second.status, STATUS_SUCCESS);
    // Both frames leave: cancelling ends the request but does not take its frame back from the
    // ring.
    EXPECT_EQ(m_wire.Frames().size(), 2u);
}

TEST_F(CTransmitTest, ClosingTheLastHandleCancelsPendingSends) {
    m_model->StallTransmit(true);
    const std::vector<uint8_t> input = SendInput(20);
    // The structure lives on the stack, so the send has to be finished before the test returns.
    // The stall is not lifted here, which leaves cancellation by the last close as the way it
    // ends.
    OVERLAPPED send;
    ASSERT_EQ(Control(m_async, LD_SEND_DATA, input.data(), static_cast<uint32_t>(input.size()),
                      nullptr, 0, nullptr, &send),
              STATUS_PENDING);
    Close(m_sync);
    EXPECT_EQ(send.status, STATUS_PENDING);  // another handle is open
    Close(m_async);
    EXPECT_EQ(send.status, STATUS_CANCELLED);
    // The last close also undoes the adapter's configuration.
    EXPECT_FALSE(m_driver->Adapter(0)->IsConfigured());
}

}  // namespace
}  // namespace lanedrivetest
