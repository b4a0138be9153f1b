// The adapter model on its own: the DMA arena's checks, reset, interrupt causes and mask,
// receive filtering, CRC, descriptors that point nowhere, transmit padding and the knobs.
#include "drivers/nicmodel/NicModel.h"

#include <cstring>
#include <vector>

#include "gtest/gtest.h"

namespace {

using namespace nic8254x;
using nicmodel::CDmaArena;
using nicmodel::CNicModel;

// Runs the adapter model without a driver: the tests write descriptors and registers themselves
// and read back what the model changed. The fixture allocates rings and buffers from the model's
// DMA memory, points the descriptors at them and then enables receiving and transmitting. Frames
// go in through ReceiveFromWire, and those sent come out in a recording wire. Interrupt causes
// stay masked until a test writes IMS, so a test can also read them directly from ICR.
constexpr uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// Keeps a copy of each transmitted frame in order, so that later writes to a transmit buffer do
// not change what was recorded.
class CWire final : public nicmodel::INicWire {
public:
    void Transmit(const uint8_t* frame, size_t length) override {
        frames.emplace_back(frame, frame + length);
    }
    std::vector<std::vector<uint8_t>> frames;
};

// Makes a frame with the given destination and 0x5A in the other bytes. The length must be at
// least 6, since the address is copied without a check.
std::vector<uint8_t> Frame(const uint8_t* destination, size_t length) {
    std::vector<uint8_t> frame(length, 0x5A);
    std::memcpy(frame.data(), destination, 6);
    return frame;
}

// A model with a receive ring of 8 descriptors and a transmit ring of 8, set up by hand.
class CModelTest : public ::testing::Test {
protected:
    // Ring and buffer addresses are in place before RCTL and TCTL are written, so the model does
    // not meet a half-built ring once it is enabled.
    void SetUp() override {
        m_model.AttachWire(&m_wire);
        ASSERT_TRUE(m_model.AllocateCommonBuffer(8 * 16, m_rxRing));
        ASSERT_TRUE(m_model.AllocateCommonBuffer(8 * 16, m_txRing));
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(m_model.AllocateCommonBuffer(16384, m_rxBuffers[i]));
            ASSERT_TRUE(m_model.AllocateCommonBuffer(16384, m_txBuffers[i]));
            wire::StoreLE<uint64_t>(m_rxRing.hostAddress + i * 16, m_rxBuffers[i].busAddress);
            wire::StoreLE<uint64_t>(m_txRing.hostAddress + i * 16, m_txBuffers[i].busAddress);
        }
        m_model.WriteRegister(RDBAL, static_cast<uint32_t>(m_rxRing.busAddress));
        m_model.WriteRegister(RDLEN, 8 * 16);
        // With the head at 0, a tail of 7 hands descriptors 0 to 6 to the adapter. The eighth
        // stays back, as equal head and tail would mean that none is available.
        m_model.WriteRegister(RDT, 7);
        // Strips the CRC, accepts long frames and uses the extended buffer size. Tests clear one
        // of these bits from the same value to see its effect.
        m_model.WriteRegister(RCTL, 0x06419026);
        m_model.WriteRegister(TDBAL, static_cast<uint32_t>(m_txRing.busAddress));
        m_model.WriteRegister(TDLEN, 8 * 16);
        m_model.WriteRegister(TCTL, 0x400FA);
        m_model.ConnectInterrupt([this] {
            // Reading ICR also clears it, so the causes are collected here for the tests to look
            // at.
            m_causes |= m_model.ReadRegister(ICR);
            return true;
        });
    }

    // Queues one frame from the buffer of the given slot. The slot must be the current tail,
    // because the descriptors are used in ring order.
    void Send(uint32_t slot, size_t length) {
        uint8_t* descriptor = m_txRing.hostAddress + slot * 16;
        wire::StoreLE<uint16_t>(descriptor + 8, static_cast<uint16_t>(length));
        descriptor[11] = TXCMD_EOP | TXCMD_IFCS | TXCMD_RS;
        // The tail write starts the transmission, so length and command must be written before it.
        // After slot 7 it wraps to 0.
        m_model.WriteRegister(TDT, (slot + 1) % 8);
    }

    // One megabyte of DMA memory: the sixteen buffers take 262144 bytes and the two rings 256,
    // which leaves ample room.
    CNicModel m_model{kMac, size_t{1} << 20};
    CWire m_wire;
    COMMON_BUFFER m_rxRing;
    COMMON_BUFFER m_txRing;
    COMMON_BUFFER m_rxBuffers[8];
    COMMON_BUFFER m_txBuffers[8];
    uint32_t m_causes = 0;
};

TEST(DmaArenaTest, AddressesAreBelowFourGigabytesAndCheckedOnEveryAccess) {
    CDmaArena arena(1 << 20);
    COMMON_BUFFER a;
    COMMON_BUFFER b;
    // 100 bytes take up 112 in the arena, the next multiple of 16. That is why 12 bytes at offset
    // 100 still translate while 113 bytes from the start do not.
    ASSERT_TRUE(arena.Allocate(100, a));
    ASSERT_TRUE(arena.Allocate(4096, b));
    EXPECT_EQ(a.busAddress % 16, 0u);
    EXPECT_LT(b.busAddress + 4096, uint64_t{1} << 32);
    EXPECT_EQ(arena.Translate(a.busAddress, 100), a.hostAddress);
    EXPECT_EQ(arena.Translate(a.busAddress + 100, 12), a.hostAddress + 100);  // padding of a
    EXPECT_EQ(arena.Translate(a.busAddress, 113), nullptr);                   // runs into b
    EXPECT_EQ(arena.Translate(0, 16), nullptr);
    // The address is 5 below the top of the 64-bit range, so adding 16 wraps round to 11. A check
    // that merely compared the sum with the arena's end would let it through.
    EXPECT_EQ(arena.Translate(~uint64_t{0} - 4, 16), nullptr);
    // Starts inside b but ends at 4200, past its 4096 bytes.
    EXPECT_EQ(arena.Translate(b.busAddress + 4000, 200), nullptr);
    arena.Free(a);
    EXPECT_EQ(arena.Translate(a.busAddress, 16), nullptr) << "freed memory is not reachable";
    arena.Free(a);  // a second free is ignored
    arena.Free(b);
    EXPECT_EQ(arena.BytesInUse(), 0u);
    COMMON_BUFFER whole;
    // The request is as large as the arena, so it can succeed only if the freed pieces were joined
    // again.
    EXPECT_TRUE(arena.Allocate(1 << 20, whole)) << "freed pieces coalesce";
    EXPECT_FALSE(arena.Allocate(16, a));
}

TEST_F(CModelTest, ResetRestoresTheDefaultsAndTheMacAddress) {
    // The address and the mask are changed first, so that the reset has something to restore.
    m_model.WriteRegister(RAL0, 0);
    m_model.WriteRegister(IMS, 0xFF);
    m_model.WriteRegister(CTRL, CTRL_RST | CTRL_SLU);
    EXPECT_EQ(m_model.ReadRegister(CTRL), CTRL_SLU) << "RST clears itself";
    // The address bytes are stored little-endian: 02 11 22 33 reads as 0x33221102, and 44 55 fills
    // the low half of RAH0, whose top bit marks the entry valid.
    EXPECT_EQ(m_model.ReadRegister(RAL0), 0x33221102u);
    EXPECT_EQ(m_model.ReadRegister(RAH0), 0x80005544u);
    EXPECT_EQ(m_model.ReadRegister(IMS), 0u);
    EXPECT_EQ(m_model.ReadRegister(RCTL), 0u);
    EXPECT_EQ(m_model.ReadRegister(0x1FFFF), 0u) << "unaligned: nothing";
}

TEST_F(CModelTest, CausesAreClearedByReadingAndMaskedByIms) {
    m_model.SetLink(false);
    EXPECT_EQ(m_causes, 0u) << "masked";
    EXPECT_EQ(m_model.ReadRegister(ICR), ICR_LSC);
    EXPECT_EQ(m_model.ReadRegister(ICR), 0u);
    // Raises the cause again after the reads above cleared it. It is still masked, so the handler
    // does not run until the next line.
    m_model.SetLink(true);
    m_model.WriteRegister(IMS, ICR_LSC);  // a pending cause unmasked interrupts at once
    EXPECT_EQ(m_causes, ICR_LSC);
    m_model.WriteRegister(IMC, ICR_LSC);
    EXPECT_EQ(m_model.ReadRegister(IMS), 0u);
}

TEST_F(CModelTest, OwnUnicastAndBroadcastAreAcceptedWithTheCrcStrippedOrKept) {
    static constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static constexpr uint8_t kMulticast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    static constexpr uint8_t kOther[6] = {0x02, 0, 0, 0, 0, 9};
    // The model's own address and broadcast are taken; the multicast and the foreign address are
    // filtered.
    for (const uint8_t* destination : {kMac, kBroadcast, kMulticast, kOther}) {
        const std::vector<uint8_t> frame = Frame(destination, 100);
        m_model.ReceiveFromWire(frame.data(), frame.size());
    }
    EXPECT_EQ(m_model.Counters().framesReceived, 2u);
    EXPECT_EQ(m_model.Counters().framesFiltered, 2u);
    // The filtered frames used no descriptor, so the head moved by two.
    EXPECT_EQ(m_model.ReadRegister(RDH), 2u);
    EXPECT_EQ(wire::LoadLE<uint16_t>(m_rxRing.hostAddress + 8), 100);
    EXPECT_EQ(m_rxRing.hostAddress[12], DESC_DD | DESC_EOP);
    // Without SECRC the frame keeps its FCS: 4 more bytes, the CRC-32 of the frame.
    m_model.WriteRegister(RCTL, 0x06419026 & ~RCTL_SECRC);
    const std::vector<uint8_t> frame = Frame(kMac, 60);
    m_model.ReceiveFromWire(frame.data(), frame.size());
    // The third accepted frame lands in slot 2, and its length is 60 + 4 = 64.
    EXPECT_EQ(wire::LoadLE<uint16_t>(m_rxRing.hostAddress + 2 * 16 + 8), 64);
    uint32_t crc = 0;
    std::memcpy(&crc, m_rxBuffers[2].hostAddress + 60, 4);
    EXPECT_NE(crc, 0u);
    // Short frames arrive padded to the Ethernet minimum; the receiver off takes nothing.
    m_model.WriteRegister(RCTL, 0x06419026);
    const std::vector<uint8_t> tiny = Frame(kMac, 20);
    m_model.ReceiveFromWire(tiny.data(), tiny.size());
    EXPECT_EQ(wire::LoadLE<uint16_t>(m_rxRing.hostAddress + 3 * 16 + 8), 60);
    m_model.WriteRegister(RCTL, 0);
    m_model.ReceiveFromWire(tiny.data(), tiny.size());
    // Two frames from the loop, one with its FCS and one padded. The frame sent with the receiver
    // off is not counted.
    EXPECT_EQ(m_model.Counters().framesReceived, 4u);
}

TEST_F(CModelTest, LongFramesNeedLpeAndRoomInTheBuffer) {
    // First without long-frame support, although the buffers are large enough, and then with it
    // but with buffers that are too small. Both reasons count as oversize.
    m_model.WriteRegister(RCTL, 0x06419026 & ~RCTL_LPE);
    const std::vector<uint8_t> jumbo = Frame(kMac, 9000);
    m_model.ReceiveFromWire(jumbo.data(), jumbo.size());
    m_model.WriteRegister(RCTL, (0x06419026 & ~RCTL_BSEX));  // 1024-byte buffers
    m_model.ReceiveFromWire(jumbo.data(), jumbo.size());
    EXPECT_EQ(m_model.Counters().framesOversize, 2u);
    m_model.WriteRegister(RCTL, 0x06419026);
    // The same frame fits now: 9000 bytes into a 16384-byte buffer.
    m_model.ReceiveFromWire(jumbo.data(), jumbo.size());
    EXPECT_EQ(m_model.Counters().framesReceived, 1u);
}

TEST_F(CModelTest, ADescriptorPointingOutsideTheArenaIsNotFollowed) {
    // The descriptor itself can be read, but the buffer address in it is outside the arena. The
    // frame must be counted as a fault and not written anywhere.
    wire::StoreLE<uint64_t>(m_rxRing.hostAddress, 0x1234);  // descriptor 0: a wild address
    const std::vector<uint8_t> frame = Frame(kMac, 100);
    m_model.ReceiveFromWire(frame.data(), frame.size());
    EXPECT_EQ(m_model.Counters().dmaFaults, 1u);
    EXPECT_EQ(m_model.Counters().framesReceived, 0u);
    // Here the fault comes a step earlier, when the descriptor is fetched.
    m_model.WriteRegister(RDBAL, 0x0FFFFFF0);  // a ring below the arena
    m_model.ReceiveFromWire(frame.data(), frame.size());
    EXPECT_EQ(m_model.Counters().dmaFaults, 2u);
}

TEST_F(CModelTest, TransmitPadsShortFramesAndWritesBackAfterSending) {
    // The marker ends at byte 51, so a zero at byte 52 must come from the padding.
    std::memset(m_txBuffers[0].hostAddress, 0xAB, 52);
    Send(0, 52);
    ASSERT_EQ(m_wire.frames.size(), 1u);
    EXPECT_EQ(m_wire.frames[0].size(), 60u);
    EXPECT_EQ(m_wire.frames[0][51], 0xAB);
    EXPECT_EQ(m_wire.frames[0][52], 0);
    EXPECT_EQ(m_txRing.hostAddress[12] & DESC_DD, DESC_DD);
    EXPECT_EQ(m_model.ReadRegister(TDH), 1u);
    // Nothing unmasked the causes, so the handler has not consumed them and they can be read here.
    EXPECT_EQ(m_model.ReadRegister(ICR) & (ICR_TXDW | ICR_TXQE), ICR_TXDW | ICR_TXQE);
    // Without PSP the frame leaves as it is.
    m_model.WriteRegister(TCTL, 0x400F2);
    Send(1, 52);
    EXPECT_EQ(m_wire.frames.back().size(), 52u);
}

TEST_F(CModelTest, KnobsStallTransmitDropFramesAndTakeTheLinkDown) {
    m_model.StallTransmit(true);
    Send(0, 100);
    EXPECT_TRUE(m_wire.frames.empty());
    // The stalled model has not taken the descriptor, so the head has not moved.
    EXPECT_EQ(m_model.ReadRegister(TDH), 0u);
    // Lifting the stall sends what is queued, without another write to the tail.
    m_model.StallTransmit(false);
    EXPECT_EQ(m_wire.frames.size(), 1u);
    // The next two frames are dropped and the third is received, which shows that the knob counts
    // down and then stops.
    m_model.DropReceived(2);
    const std::vector<uint8_t> frame = Frame(kMac, 100);
    for (int i = 0; i < 3; ++i) {
        m_model.ReceiveFromWire(frame.data(), frame.size());
    }
    EXPECT_EQ(m_model.Counters().framesDropped, 2u);
    EXPECT_EQ(m_model.Counters().framesReceived, 1u);
    m_model.SetLink(false);
    EXPECT_EQ(m_model.ReadRegister(STATUS) & STATUS_LU, 0u);
    Send(1, 100);
    EXPECT_EQ(m_wire.frames.size(), 1u) << "lost on a link that is down";
    // A lost frame still moves the head, so a driver waiting for its descriptors does not hang
    // while the link is down.
    EXPECT_EQ(m_model.ReadRegister(TDH), 2u) << "but completed";
}

}  // namespace
