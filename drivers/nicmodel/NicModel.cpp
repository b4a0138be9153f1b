/*
 * Emulates the adapter behind its register window: a register write changes state under m_lock,
 * and the work it causes is started only after that lock is released, because the follow-up steps
 * take it again. Outgoing frames pass from the transmit ring through ProcessTransmit to the
 * attached wire; incoming ones pass from ReceiveFromWire through the filter into the receive ring.
 * Both paths record causes with RaiseLocked and call SignalInterrupt when it returns true. Methods
 * ending in Locked expect the caller to hold m_lock. The moderation timers have no thread here and
 * expire only when a frame arrives or Tick is called.
 */
#include "drivers/nicmodel/NicModel.h"

#include <atomic>
#include <cstring>

#include "platform/Clock.h"

namespace nicmodel {

using namespace nic8254x;

namespace {

constexpr size_t kStandardMaxFrame = 1518;  // without LPE, FCS included
constexpr size_t kMaxFrame = 16384;

// Bitwise CRC-32 as Ethernet uses it for the FCS: reflected polynomial, all-ones start value,
// complemented result.
uint32_t Crc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction turns the low bit into a mask: 1 gives 0xFFFFFFFF and applies the
            // polynomial, 0 gives 0 and leaves only the shift.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Receive buffer size from RCTL.BSIZE and BSEX.
size_t ReceiveBufferSize(uint32_t rctl) {
    static constexpr size_t kSizes[2][4] = {{2048, 1024, 512, 256}, {0, 16384, 8192, 4096}};
    const bool extended = (rctl & RCTL_BSEX) != 0;
    // BSIZE occupies bits 16 and 17, so the shift gives a column from 0 to 3. RCTL_BSIZE_01
    // selects 1024 bytes without BSEX and 16384 with it.
    const size_t size = kSizes[extended ? 1 : 0][(rctl & RCTL_BSIZE_MASK) >> 16];
    return size != 0 ? size : 2048;  // BSEX with size 00 is reserved: the plain size
}

// Accepts aligned offsets inside the window, so that offset / 4 is a valid index into m_registers.
// Reg and RegValue do not check this themselves.
bool ValidOffset(uint32_t offset) {
    return offset < kWindowSize && offset % 4 == 0;
}

}  // namespace

CNicModel::CNicModel(const uint8_t (&mac)[6], size_t arenaSize)
    : m_mac{mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]},
      m_arena(arenaSize),
      m_registers(kWindowSize / 4, 0) {
    std::lock_guard<std::mutex> guard(m_lock);
    ResetLocked();
}

// Disconnecting takes m_isrLock, so destruction waits for an interrupt routine that is still
// running.
CNicModel::~CNicModel() {
    ConnectInterrupt(nullptr);
}

uint64_t CNicModel::NowNs() const {
    platform::IClock& clock = platform::Clock();
    const uint64_t counter = clock.QueryPerformanceCounter();
    const uint64_t frequency = clock.QueryPerformanceFrequency();
    // The product needs 128 bits: at a 10 MHz counter, multiplying by 1000000000 would overflow 64
    // bits after about 1845 seconds.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(counter) * 1000000000u / frequency);
}

// Returns the registers to their defaults and disarms both timers. The link state, the fault
// knobs, the counters and the write log survive a reset.
void CNicModel::ResetLocked() {
    std::fill(m_registers.begin(), m_registers.end(), 0);
    // The first address byte goes into the lowest bits: 02:11:22:33:44:55 gives RAL0 0x33221102
    // and RAH0 0x80005544. AcceptsLocked unpacks it in the same order.
    Reg(RAL0) = uint32_t{m_mac[0]} | uint32_t{m_mac[1]} << 8 | uint32_t{m_mac[2]} << 16 |
                uint32_t{m_mac[3]} << 24;
    Reg(RAH0) = uint32_t{m_mac[4]} | uint32_t{m_mac[5]} << 8 | 0x80000000u;  // address valid
    m_rdtrDue = 0;
    m_radvDue = 0;
}

uint32_t CNicModel::RegValue(uint32_t offset) const {
    return m_registers[offset / 4];
}

uint32_t CNicModel::ReadRegister(uint32_t offset) {
    if (!ValidOffset(offset)) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (offset == ICR) {
        // Reading and clearing happen under one lock hold, so a cause raised by another thread is
        // either in this result or still pending for the next read.
        return std::exchange(Reg(ICR), 0);
    }
    if (offset == STATUS) {
        // STATUS is computed, not stored: the link reads as up only if the knob allows it and the
        // driver has set SLU. After a reset it therefore reads as down until CTRL is written
        // again.
        return m_linkUp && (Reg(CTRL) & CTRL_SLU) != 0 ? STATUS_LU : 0;
    }
    return RegValue(offset);
}

void CNicModel::WriteRegister(uint32_t offset, uint32_t value) {
    if (!ValidOffset(offset)) {
        return;
    }
    // These locals carry the follow-up work out of the locked block. ProcessTransmit and
    // SignalInterrupt lock m_lock themselves, and it is not recursive.
    bool interrupt = false;
    bool transmit = false;
    std::function<void()> space;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The value is logged as the driver wrote it, before any masking. Writes to invalid
        // offsets have already returned and do not appear.
        if (m_writeLog.size() < kWriteLogLimit) {
            m_writeLog.push_back({offset, value});
        }
        switch (offset) {
            case CTRL:
                if ((value & CTRL_RST) != 0) {
                    ResetLocked();
                    // Stored after ResetLocked has zeroed the window, so the other bits of the
                    // same write, such as SLU, take effect.
                    Reg(CTRL) = value & ~CTRL_RST;  // self-clearing
                } else {
                    Reg(CTRL) = value;
                }
                break;
            case ICR:  // writing ones clears causes
                Reg(ICR) &= ~value;
                break;
            case IMS:
                Reg(IMS) |= value;
                // A cause that was recorded while masked is still in ICR, so unmasking it must
                // raise the interrupt now; no later event is bound to do so.
                interrupt = (Reg(ICR) & Reg(IMS)) != 0;
                break;
            case IMC:
                Reg(IMS) &= ~value;
                break;
            case RDT:
                Reg(RDT) = value & 0xFFFF;
                // The flag is consumed here, so the listener hears of the first tail write after a
                // full ring and not of each one that follows.
                if (std::exchange(m_ringFullSeen, false)) {
                    space = m_spaceListener;
                }
                break;
            case RDH:
            case TDH:
                Reg(offset) = value & 0xFFFF;
                break;
            case TDT:
                Reg(TDT) = value & 0xFFFF;
                transmit = !m_stalled;
                break;
            case RDLEN:
            case TDLEN:
                // The mask keeps the descriptor count a multiple of 8. For example 0x1010 is
                // stored as 0x1000, which is 256 descriptors.
                Reg(offset) = value & 0xFFF80;  // multiples of 128 bytes
                break;
            default:
                Reg(offset) = value;
                break;
        }
    }
    if (space) {
        space();
    }
    if (transmit) {
        ProcessTransmit();
    }
    if (interrupt) {
        SignalInterrupt();
    }
}

void CNicModel::SetReceiveSpaceListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_spaceListener = std::move(listener);
}

bool CNicModel::AllocateCommonBuffer(size_t length, COMMON_BUFFER& out) {
    return m_arena.Allocate(length, out);
}

void CNicModel::FreeCommonBuffer(const COMMON_BUFFER& buffer) {
    m_arena.Free(buffer);
}

// Taking m_isrLock makes the caller wait for a running routine, since SignalInterrupt holds it
// during the call. For the same reason the routine must not call this itself.
void CNicModel::ConnectInterrupt(INTERRUPT_ROUTINE routine) {
    std::lock_guard<std::mutex> guard(m_isrLock);
    m_isr = std::move(routine);
}

// Waits for a transmit run in progress, so once this returns the model no longer uses the previous
// wire.
void CNicModel::AttachWire(INicWire* wire) {
    std::lock_guard<std::mutex> guard(m_txLock);
    m_wire = wire;
}

// Causes are recorded even when masked; the result only says whether some pending cause is
// unmasked. The caller must release m_lock before acting on it with SignalInterrupt.
bool CNicModel::RaiseLocked(uint32_t causes) {
    Reg(ICR) |= causes;
    return (Reg(ICR) & Reg(IMS)) != 0;
}

void CNicModel::SignalInterrupt() {
    std::lock_guard<std::mutex> guard(m_isrLock);
    if (!m_isr) {
        return;
    }
    // m_lock must be free here because the routine reads ICR through ReadRegister. If two threads
    // signal close together, the first call may collect both causes, and the second then counts as
    // unclaimed.
    const bool claimed = m_isr();
    std::lock_guard<std::mutex> counters(m_lock);
    ++m_counters.interrupts;
    if (!claimed) {
        ++m_counters.unclaimedInterrupts;
    }
}

// Runs on the thread that wrote TDT or released a stall. m_txLock is held throughout, while m_lock
// is dropped during the sends so that registers stay accessible.
void CNicModel::ProcessTransmit() {
    std::lock_guard<std::mutex> tx(m_txLock);
    // Take the frames that the driver handed over (TDH up to TDT), send them, and only
    // then write their descriptors back and move TDH: a completion means the frame left.
    struct PENDING {
        std::vector<uint8_t> frame;
        uint8_t* descriptor;  // null when the descriptor could not be reached
        bool reportStatus;
    };
    std::vector<PENDING> pending;
    uint32_t head = 0;
    uint32_t tail = 0;
    uint32_t count = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        count = Reg(TDLEN) / kDescriptorSize;
        if ((Reg(TCTL) & TCTL_EN) == 0 || count == 0 || m_stalled) {
            return;
        }
        head = Reg(TDH) % count;
        tail = Reg(TDT) % count;
        const uint64_t ring = uint64_t{Reg(TDBAH)} << 32 | Reg(TDBAL);
        // Head equal to tail means that there is nothing to send. With 8 descriptors, head 6 and
        // tail 1, this visits 6, 7 and 0.
        for (uint32_t i = head; i != tail; i = (i + 1) % count) {
            // Descriptors that fault get an entry too. If the descriptor was readable and asked
            // for status, it is still completed, so a bad buffer address does not hold up the
            // ring.
            PENDING& entry = pending.emplace_back();
            entry.descriptor =
                m_arena.Translate(ring + uint64_t{i} * kDescriptorSize, kDescriptorSize);
            if (entry.descriptor == nullptr) {
                ++m_counters.dmaFaults;
                continue;
            }
            TX_DESCRIPTOR descriptor;
            std::memcpy(&descriptor, entry.descriptor, sizeof descriptor);
            entry.reportStatus = (descriptor.command & TXCMD_RS) != 0;
            const size_t length = descriptor.Length();
            const uint8_t* data = m_arena.Translate(descriptor.BufferAddress(), length);
            if (data == nullptr || length == 0) {
                ++m_counters.dmaFaults;
                continue;
            }
            // The data is copied so that the wire can be called without m_lock.
            entry.frame.assign(data, data + length);
            if ((Reg(TCTL) & TCTL_PSP) != 0 && entry.frame.size() < kMinimumFrame) {
                entry.frame.resize(kMinimumFrame, 0);
            }
            if (!m_linkUp) {
                ++m_counters.framesDropped;
                // An empty frame is not sent or counted as transmitted, but its descriptor is
                // still written back.
                entry.frame.clear();
            }
        }
    }
    for (const PENDING& entry : pending) {
        if (!entry.frame.empty() && m_wire != nullptr) {
            m_wire->Transmit(entry.frame.data(), entry.frame.size());
        }
    }
    bool interrupt = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const PENDING& entry : pending) {
            if (entry.descriptor != nullptr && entry.reportStatus) {
                std::atomic_ref<uint8_t>(entry.descriptor[offsetof(TX_DESCRIPTOR, status)])
                    .store(DESC_DD, std::memory_order_release);
            }
            if (!entry.frame.empty()) {
                ++m_counters.framesTransmitted;
            }
        }
        // A reset or a new ring in the meantime leaves the head alone.
        if (Reg(TDLEN) / kDescriptorSize == count && count != 0) {
            Reg(TDH) = tail;
            // TDT is read again because the driver may have queued more during the sends. The
            // queue-empty cause is added only if the tail has not moved.
            interrupt = RaiseLocked(ICR_TXDW | (Reg(TDT) % count == tail ? ICR_TXQE : 0));
        }
    }
    if (interrupt) {
        SignalInterrupt();
    }
}

bool CNicModel::AcceptsLocked(const uint8_t* frame, size_t length) const {
    const uint32_t rctl = RegValue(RCTL);
    if ((rctl & RCTL_EN) == 0 || length < 14) {
        return false;
    }
    if ((rctl & RCTL_UPE) != 0) {
        return true;
    }
    static constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Broadcast must be tested before the group bit below, because 0xFF has that bit set and MPE
    // would otherwise decide.
    if (std::memcmp(frame, kBroadcast, 6) == 0) {
        return (rctl & RCTL_BAM) != 0;
    }
    if ((frame[0] & 1) != 0) {
        return (rctl & RCTL_MPE) != 0;
    }
    // The filter compares against the registers rather than m_mac, so an address that the driver
    // writes there takes effect.
    const uint32_t ral = RegValue(RAL0);
    const uint32_t rah = RegValue(RAH0);
    if ((rah & 0x80000000u) == 0) {
        return false;
    }
    const uint8_t own[6] = {static_cast<uint8_t>(ral),       static_cast<uint8_t>(ral >> 8),
                            static_cast<uint8_t>(ral >> 16), static_cast<uint8_t>(ral >> 24),
                            static_cast<uint8_t>(rah),       static_cast<uint8_t>(rah >> 8)};
    return std::memcmp(frame, own, 6) == 0;
}

// RDTR measures silence after the latest frame, and RADV limits the total wait. With frames every
// 50 us, RDTR 100 (102.4 us) keeps being pushed back, while RADV 200 expires 204.8 us after the
// first frame.
void CNicModel::ArmReceiveTimersLocked(uint64_t now) {
    const uint32_t rdtr = RegValue(RDTR) & 0xFFFF;
    const uint32_t radv = RegValue(RADV) & 0xFFFF;
    if (rdtr == 0) {
        m_rdtrDue = now;  // no delay: the timer cause is raised at once
        return;
    }
    m_rdtrDue = now + uint64_t{rdtr} * kTimerUnitNs;  // restarted by every frame
    if (m_radvDue == 0 && radv != 0) {
        m_radvDue = now + uint64_t{radv} * kTimerUnitNs;  // from the first frame on
    }
}

void CNicModel::ReceiveLocked(const uint8_t* frame, size_t length, uint32_t& raised) {
    if (!m_linkUp || m_dropCount != 0) {
        m_dropCount -= m_dropCount != 0 ? 1 : 0;
        ++m_counters.framesDropped;
        return;
    }
    if (!AcceptsLocked(frame, length)) {
        ++m_counters.framesFiltered;
        return;
    }
    const uint32_t rctl = RegValue(RCTL);
    const bool stripCrc = (rctl & RCTL_SECRC) != 0;
    const size_t stored = length + (stripCrc ? 0 : kFcsSize);
    // The standard limit counts the FCS even when it is stripped: without LPE, a length of 1514
    // passes and 1515 is oversize.
    if (stored > ReceiveBufferSize(rctl) ||
        ((rctl & RCTL_LPE) == 0 && length + kFcsSize > kStandardMaxFrame)) {
        ++m_counters.framesOversize;
        return;
    }
    const uint32_t count = RegValue(RDLEN) / kDescriptorSize;
    if (count == 0) {
        ++m_counters.framesMissed;
        return;
    }
    const uint32_t head = RegValue(RDH) % count;
    const uint32_t tail = RegValue(RDT) % count;
    // Equal indices mean an empty ring, so at most count - 1 descriptors can be available to the
    // adapter.
    if (head == tail) {
        ++m_counters.framesMissed;  // every descriptor is the driver's
        raised |= ICR_RXO;
        return;
    }
    const uint64_t ring = uint64_t{RegValue(RDBAH)} << 32 | RegValue(RDBAL);
    uint8_t* descriptorBytes =
        m_arena.Translate(ring + uint64_t{head} * kDescriptorSize, kDescriptorSize);
    if (descriptorBytes == nullptr) {
        ++m_counters.dmaFaults;
        return;
    }
    RX_DESCRIPTOR descriptor;
    std::memcpy(&descriptor, descriptorBytes, sizeof descriptor);
    uint8_t* buffer = m_arena.Translate(descriptor.BufferAddress(), stored);
    if (buffer == nullptr) {
        ++m_counters.dmaFaults;
        return;
    }
    std::memcpy(buffer, frame, length);
    if (!stripCrc) {
        const uint32_t crc = Crc32(frame, length);
        std::memcpy(buffer + length, &crc, kFcsSize);
    }
    // The cast cannot truncate, since stored is at most the largest receive buffer, 16384.
    descriptor.SetLength(static_cast<uint16_t>(stored));
    descriptor.errors = 0;
    std::memcpy(descriptorBytes + offsetof(RX_DESCRIPTOR, length), descriptor.length, 2);
    descriptorBytes[offsetof(RX_DESCRIPTOR, errors)] = 0;
    // The status byte last, with release: whoever sees DD sees the frame and its length.
    std::atomic_ref<uint8_t>(descriptorBytes[offsetof(RX_DESCRIPTOR, status)])
        .store(DESC_DD | DESC_EOP, std::memory_order_release);
    const uint32_t newHead = (head + 1) % count;
    Reg(RDH) = newHead;
    ++m_counters.framesReceived;

    const uint32_t threshold = count / 2;  // RDMTS 00: half of the ring
    // Descriptors left after this frame. With count 256, tail 255 and newHead 127 this is 128, the
    // threshold. The test is for equality, so the cause comes as the level passes half and not for
    // each frame below it.
    const uint32_t free = (tail + count - newHead) % count;
    if (free == threshold) {
        raised |= ICR_RXDMT0;
    }
    const uint32_t small = RegValue(RSRPD) & 0xFFF;
    if (small != 0 && stored <= small) {
        raised |= ICR_SRPD;
    }
    ArmReceiveTimersLocked(NowNs());
}

void CNicModel::ReceiveFromWire(const uint8_t* frame, size_t length) {
    if (frame == nullptr || length == 0 || length > kMaxFrame) {
        return;
    }
    uint8_t padded[kMinimumFrame];
    if (length < kMinimumFrame) {
        std::memset(padded, 0, sizeof padded);
        std::memcpy(padded, frame, length);
        frame = padded;
        length = kMinimumFrame;
    }
    bool interrupt = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        uint32_t raised = 0;
        ReceiveLocked(frame, length, raised);
        const uint64_t now = NowNs();
        // With RDTR 0 the due time was just set to the present, so this holds at once and the
        // frame is reported without delay.
        if ((m_rdtrDue != 0 && m_rdtrDue <= now) || (m_radvDue != 0 && m_radvDue <= now)) {
            raised |= ICR_RXT0;
        }
        if ((raised & (ICR_RXT0 | ICR_SRPD | ICR_RXDMT0)) != 0) {
            m_rdtrDue = 0;  // the driver is told now: the timers start again
            m_radvDue = 0;
        }
        // An overrun alone raises RXO but leaves running timers armed.
        interrupt = raised != 0 && RaiseLocked(raised);
    }
    if (interrupt) {
        SignalInterrupt();
    }
}

uint32_t CNicModel::FreeReceiveDescriptors() {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint32_t count = RegValue(RDLEN) / kDescriptorSize;
    if ((RegValue(RCTL) & RCTL_EN) == 0 || count == 0) {
        return 0;
    }
    // Adding count before subtracting keeps the unsigned difference from wrapping: tail 2, head 5
    // and count 8 give 5. The result 0 is also returned for a disabled receiver, so callers need
    // ReceiverEnabled to tell the cases apart.
    const uint32_t free = (RegValue(RDT) % count + count - RegValue(RDH) % count) % count;
    m_ringFullSeen = m_ringFullSeen || free == 0;
    return free;
}

bool CNicModel::ReceiverEnabled() {
    std::lock_guard<std::mutex> guard(m_lock);
    return (RegValue(RCTL) & RCTL_EN) != 0 && RegValue(RDLEN) != 0;
}

void CNicModel::Tick() {
    bool interrupt = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const uint64_t now = NowNs();
        if ((m_rdtrDue != 0 && m_rdtrDue <= now) || (m_radvDue != 0 && m_radvDue <= now)) {
            m_rdtrDue = 0;
            m_radvDue = 0;
            interrupt = RaiseLocked(ICR_RXT0);
        }
    }
    if (interrupt) {
        SignalInterrupt();
    }
}

int64_t CNicModel::NanosecondsToNextTimer() {
    std::lock_guard<std::mutex> guard(m_lock);
    uint64_t due = 0;
    for (uint64_t t : {m_rdtrDue, m_radvDue}) {
        if (t != 0 && (due == 0 || t < due)) {
            due = t;
        }
    }
    if (due == 0) {
        return -1;
    }
    const uint64_t now = NowNs();
    // A timer that is already overdue gives 0, which tells the caller to run Tick without waiting.
    return due <= now ? 0 : static_cast<int64_t>(due - now);
}

void CNicModel::StallTransmit(bool stalled) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stalled = stalled;
    }
    if (!stalled) {
        // Sends whatever lies between TDH and TDT, since tail writes during the stall only moved
        // TDT.
        ProcessTransmit();
    }
}

void CNicModel::SetLink(bool up) {
    bool interrupt = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Setting the present state again raises no link-change cause.
        if (m_linkUp == up) {
            return;
        }
        m_linkUp = up;
        interrupt = RaiseLocked(ICR_LSC);
    }
    if (interrupt) {
        SignalInterrupt();
    }
}

void CNicModel::DropReceived(uint32_t count) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Replaces what is left of an earlier count; it does not add to it.
    m_dropCount = count;
}

NIC_COUNTERS CNicModel::Counters() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_counters;
}

std::vector<REGISTER_WRITE> CNicModel::WriteLog() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_writeLog;
}

void CNicModel::ClearWriteLog() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_writeLog.clear();
}

}  // namespace nicmodel
