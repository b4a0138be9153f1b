// The register window and legacy descriptor formats of an 8254x-family gigabit Ethernet
// controller, as far as the dedicated-NIC driver programs them. Offsets are byte offsets
// into the device's first memory range; every access is 32 bits wide. Shared by the
// driver (drivers/lanedrive) and the software model of the adapter (CNicModel).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gev/ByteOrder.h"

namespace nic8254x {

// Registers.
constexpr uint32_t CTRL = 0x0000;
constexpr uint32_t STATUS = 0x0008;
constexpr uint32_t ICR = 0x00C0;
constexpr uint32_t IMS = 0x00D0;
constexpr uint32_t IMC = 0x00D8;
constexpr uint32_t RCTL = 0x0100;
constexpr uint32_t TCTL = 0x0400;
constexpr uint32_t RDBAL = 0x2800;
constexpr uint32_t RDBAH = 0x2804;
constexpr uint32_t RDLEN = 0x2808;
constexpr uint32_t RDH = 0x2810;
constexpr uint32_t RDT = 0x2818;
constexpr uint32_t RDTR = 0x2820;
constexpr uint32_t RXDCTL = 0x2828;
constexpr uint32_t RADV = 0x282C;
constexpr uint32_t RSRPD = 0x2C00;
constexpr uint32_t TDBAL = 0x3800;
constexpr uint32_t TDBAH = 0x3804;
constexpr uint32_t TDLEN = 0x3808;
constexpr uint32_t TDH = 0x3810;
constexpr uint32_t TDT = 0x3818;
constexpr uint32_t RAL0 = 0x5400;
constexpr uint32_t RAH0 = 0x5404;
// Size of the register window (the first memory range).
constexpr uint32_t kWindowSize = 0x20000;

// CTRL bits.
constexpr uint32_t CTRL_SLU = 0x00000040;   // set link up
constexpr uint32_t CTRL_RST = 0x04000000;   // device reset, self-clearing
constexpr uint32_t CTRL_TFCE = 0x10000000;  // transmit flow control enable
// STATUS bits.
constexpr uint32_t STATUS_LU = 0x00000002;  // link up
// Interrupt causes (ICR, IMS).
constexpr uint32_t ICR_TXDW = 0x00000001;    // transmit descriptor written back
constexpr uint32_t ICR_TXQE = 0x00000002;    // transmit queue empty
constexpr uint32_t ICR_LSC = 0x00000004;     // link status change
constexpr uint32_t ICR_RXDMT0 = 0x00000010;  // receive descriptor minimum threshold
constexpr uint32_t ICR_RXO = 0x00000040;     // receiver overrun
constexpr uint32_t ICR_RXT0 = 0x00000080;    // receive timer
constexpr uint32_t ICR_SRPD = 0x00010000;    // small receive packet detected
// RCTL bits.
constexpr uint32_t RCTL_EN = 0x00000002;
constexpr uint32_t RCTL_SBP = 0x00000004;  // store bad packets
constexpr uint32_t RCTL_UPE = 0x00000008;  // unicast promiscuous
constexpr uint32_t RCTL_MPE = 0x00000010;  // multicast promiscuous
constexpr uint32_t RCTL_LPE = 0x00000020;  // long packets
constexpr uint32_t RCTL_LBM_MASK = 0x000000C0;
constexpr uint32_t RCTL_RDMTS_MASK = 0x00000300;
constexpr uint32_t RCTL_BIT12 = 0x00001000;
constexpr uint32_t RCTL_BAM = 0x00008000;  // accept broadcast
constexpr uint32_t RCTL_BSIZE_MASK = 0x00030000;
constexpr uint32_t RCTL_BSIZE_01 = 0x00010000;
constexpr uint32_t RCTL_DPF = 0x00400000;    // discard pause frames
constexpr uint32_t RCTL_BSEX = 0x02000000;   // buffer size extension (x16)
constexpr uint32_t RCTL_SECRC = 0x04000000;  // strip the Ethernet CRC
// TCTL bits.
constexpr uint32_t TCTL_EN = 0x00000002;
constexpr uint32_t TCTL_PSP = 0x00000008;  // pad short packets
// Transmit command bits.
constexpr uint8_t TXCMD_EOP = 0x01;
constexpr uint8_t TXCMD_IFCS = 0x02;
constexpr uint8_t TXCMD_RS = 0x08;
// Descriptor status bits.
constexpr uint8_t DESC_DD = 0x01;
constexpr uint8_t DESC_EOP = 0x02;

// Moderation timers count in units of 1.024 us.
constexpr uint64_t kTimerUnitNs = 1024;
constexpr size_t kDescriptorSize = 16;
constexpr size_t kMinimumFrame = 60;  // without FCS
constexpr size_t kFcsSize = 4;

#pragma pack(push, 1)
// Legacy receive descriptor.
struct RX_DESCRIPTOR {
    uint8_t bufferAddress[8];
    uint8_t length[2];
    uint8_t checksum[2];
    uint8_t status;
    uint8_t errors;
    uint8_t special[2];

    uint64_t BufferAddress() const { return wire::LoadLE<uint64_t>(bufferAddress); }
    void SetBufferAddress(uint64_t v) { wire::StoreLE(bufferAddress, v); }
    uint16_t Length() const { return wire::LoadLE<uint16_t>(length); }
    void SetLength(uint16_t v) { wire::StoreLE(length, v); }
};
// Legacy transmit descriptor.
struct TX_DESCRIPTOR {
    uint8_t bufferAddress[8];
    uint8_t length[2];
    uint8_t checksumOffset;
    uint8_t command;
    uint8_t status;
    uint8_t checksumStart;
    uint8_t special[2];

    uint64_t BufferAddress() const { return wire::LoadLE<uint64_t>(bufferAddress); }
    void SetBufferAddress(uint64_t v) { wire::StoreLE(bufferAddress, v); }
    uint16_t Length() const { return wire::LoadLE<uint16_t>(length); }
    void SetLength(uint16_t v) { wire::StoreLE(length, v); }
};
#pragma pack(pop)
static_assert(sizeof(RX_DESCRIPTOR) == kDescriptorSize && alignof(RX_DESCRIPTOR) == 1);
static_assert(offsetof(RX_DESCRIPTOR, length) == 8 && offsetof(RX_DESCRIPTOR, status) == 12);
static_assert(offsetof(RX_DESCRIPTOR, errors) == 13 && offsetof(RX_DESCRIPTOR, special) == 14);
static_assert(sizeof(TX_DESCRIPTOR) == kDescriptorSize && alignof(TX_DESCRIPTOR) == 1);
static_assert(offsetof(TX_DESCRIPTOR, length) == 8 && offsetof(TX_DESCRIPTOR, command) == 11);
static_assert(offsetof(TX_DESCRIPTOR, status) == 12 && offsetof(TX_DESCRIPTOR, special) == 14);

}  // namespace nic8254x
