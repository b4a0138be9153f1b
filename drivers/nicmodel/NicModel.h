// A software model of an 8254x gigabit adapter at register level: what the dedicated-NIC
// driver programs behaves as the hardware does, so that the driver runs unchanged on it.
//
// Modelled: device reset (registers back to their defaults, the MAC address reloaded into
// RAL0/RAH0); interrupt causes in ICR (cleared by reading), the mask in IMS/IMC, and the
// interrupt line, which calls the connected routine whenever a masked-in cause is pending;
// receive filtering by RCTL (own unicast address, broadcast with BAM, promiscuous bits,
// long packets, buffer size with BSEX, CRC stripping); the legacy receive and transmit
// rings with head/tail ownership and DD/EOP write-back (published with release ordering);
// receive interrupt moderation (RDTR packet timer, RADV absolute timer, in 1.024 us units
// on platform::Clock(), and the small-packet detect of RSRPD); transmit with padding of
// short frames to 60 bytes when TCTL.PSP is set. Ring and buffer addresses are checked
// against the DMA arena on every access.
//
// The wire is pluggable (INicWire): frames the model transmits go to it; the wire hands
// received frames to ReceiveFromWire. Moderation timers fire from Tick, which the wire's
// thread (or a test, after moving its manual clock) calls.
//
// For tests: a log of register writes, counters, and fault knobs (stalled transmit, link
// down, dropped received frames).
//
// Thread-safe. Locks: the transmit lock, then the register lock, then the arena's lock;
// the interrupt routine is called with none of them held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "drivers/nicmodel/DmaArena.h"
#include "drivers/nicmodel/Nic8254x.h"
#include "drivers/nicmodel/NicHardware.h"

namespace nicmodel {

// Where the model's frames go.
class INicWire {
public:
    virtual ~INicWire() = default;
    // A complete frame without FCS; called in transmit order, with no model lock held.
    virtual void Transmit(const uint8_t* frame, size_t length) = 0;
};

struct NIC_COUNTERS {
    uint64_t framesReceived = 0;     // stored in a receive descriptor
    uint64_t framesFiltered = 0;     // not for this adapter, or receiver off
    uint64_t framesMissed = 0;       // no free receive descriptor
    uint64_t framesOversize = 0;     // longer than the receive buffer or the long-packet limit
    uint64_t framesDropped = 0;      // by the drop knob or a link that is down
    uint64_t framesTransmitted = 0;  // handed to the wire
    uint64_t dmaFaults = 0;          // a ring or buffer address outside the arena
    uint64_t interrupts = 0;         // calls of the interrupt routine
    uint64_t unclaimedInterrupts = 0;
};

struct REGISTER_WRITE {
    uint32_t offset;
    uint32_t value;
    bool operator==(const REGISTER_WRITE&) const = default;
};

class CNicModel final : public nic8254x::INicHardware {
public:
    // The write log keeps the first this many writes (bring-up and what follows); later
    // ones, such as one tail write per received frame, are not kept.
    static constexpr size_t kWriteLogLimit = 8192;

    CNicModel(const uint8_t (&mac)[6], size_t arenaSize = CDmaArena::kDefaultSize);
    ~CNicModel() override;
    CNicModel(const CNicModel&) = delete;
    CNicModel& operator=(const CNicModel&) = delete;

    // INicHardware
    uint32_t ReadRegister(uint32_t offset) override;
    void WriteRegister(uint32_t offset, uint32_t value) override;
    bool AllocateCommonBuffer(size_t length, nic8254x::COMMON_BUFFER& out) override;
    void FreeCommonBuffer(const nic8254x::COMMON_BUFFER& buffer) override;
    void ConnectInterrupt(nic8254x::INTERRUPT_ROUTINE routine) override;

    // The wire (not owned; null detaches). Set before traffic flows.
    void AttachWire(INicWire* wire);
    // A frame from the wire, without FCS; shorter frames are padded to the Ethernet minimum
    // as the wire would carry them.
    void ReceiveFromWire(const uint8_t* frame, size_t length);
    // Receive descriptors the adapter owns now (how many frames its ring can still take);
    // the receive FIFO in front of the ring, with flow control, is the wire's to model.
    uint32_t FreeReceiveDescriptors();
    bool ReceiverEnabled();
    // Called (outside the model's locks, on the driver's thread) when the driver hands
    // receive descriptors back after FreeReceiveDescriptors found none; empty to stop.
    void SetReceiveSpaceListener(std::function<void()> listener);
    // Fires the moderation timers that are due.
    void Tick();
    // Nanoseconds on the clock until the next moderation timer, or -1 when none is armed.
    int64_t NanosecondsToNextTimer();

    // Fault knobs.
    void StallTransmit(bool stalled);   // a release sends what queued up meanwhile
    void SetLink(bool up);              // raises LSC; frames are lost while down
    void DropReceived(uint32_t count);  // the next count frames from the wire are lost

    // Diagnostics.
    NIC_COUNTERS Counters();
    std::vector<REGISTER_WRITE> WriteLog();
    void ClearWriteLog();
    const uint8_t* Mac() const { return m_mac; }
    CDmaArena& Arena() { return m_arena; }

private:
    uint32_t& Reg(uint32_t offset) { return m_registers[offset / 4]; }
    uint32_t RegValue(uint32_t offset) const;
    void ResetLocked();
    // Sets causes; true when the interrupt line should be raised.
    bool RaiseLocked(uint32_t causes);
    void SignalInterrupt();
    void ProcessTransmit();
    void ReceiveLocked(const uint8_t* frame, size_t length, uint32_t& raised);
    bool AcceptsLocked(const uint8_t* frame, size_t length) const;
    uint64_t NowNs() const;
    void ArmReceiveTimersLocked(uint64_t now);

    const uint8_t m_mac[6];
    CDmaArena m_arena;

    std::mutex m_isrLock;  // guards m_isr; held while the routine runs
    nic8254x::INTERRUPT_ROUTINE m_isr;

    std::mutex m_txLock;  // serialises transmit runs, so frames leave in ring order
    INicWire* m_wire = nullptr;

    std::mutex m_lock;                  // guards everything below
    std::vector<uint32_t> m_registers;  // the window, one entry per 32-bit register
    std::vector<REGISTER_WRITE> m_writeLog;
    NIC_COUNTERS m_counters;
    bool m_stalled = false;
    bool m_linkUp = true;
    uint32_t m_dropCount = 0;
    bool m_ringFullSeen = false;  // FreeReceiveDescriptors answered 0 since the last tail write
    std::function<void()> m_spaceListener;
    uint64_t m_rdtrDue = 0;  // 0: not armed
    uint64_t m_radvDue = 0;
};

}  // namespace nicmodel
