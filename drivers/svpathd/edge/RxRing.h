// An AF_PACKET socket on one adapter with a TPACKET_V2 receive ring mapped into the process:
// the kernel writes each frame its program passes into the next free slot and the owner
// hands slots back once it is done with them. The receive edge keeps two: the ring that
// carries the streams' frames, and the small one of its trailer doorbell.
//
// Owned by one frame source. Slot access on the edge's thread; AttachProgram from any thread.
#pragma once

#include <linux/filter.h>
#include <linux/if_packet.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/svpathd/edge/FileDescriptor.h"

namespace svpathd {

struct RX_RING_LAYOUT {
    uint32_t slotSize = 0;   // bytes per slot, a multiple of TPACKET_ALIGNMENT
    uint32_t blockSize = 0;  // rounded up to whole pages, at least one slot
    uint32_t blockCount = 1;
};

// One received frame as its slot holds it.
struct RX_SLOT_FRAME {
    const uint8_t* data = nullptr;
    size_t length = 0;        // as captured, without the padding of a short frame
    uint64_t receivedNs = 0;  // the kernel's receive time (CLOCK_REALTIME)
};

class CRxRing {
public:
    CRxRing() = default;
    ~CRxRing();
    CRxRing(const CRxRing&) = delete;
    CRxRing& operator=(const CRxRing&) = delete;

    // Opens the socket with a program that passes nothing, maps the ring, then binds to the
    // adapter (the last step: the ring is in place before the first frame can come). Returns
    // 0 or the errno that stopped it (EPERM without CAP_NET_RAW).
    int Open(uint32_t ifindex, const RX_RING_LAYOUT& layout);
    bool AttachProgram(const std::vector<sock_filter>& program) const;

    int Fd() const { return m_socket.Get(); }
    uint32_t SlotCount() const { return m_slotCount; }
    uint32_t SlotSize() const { return m_slotSize; }

    // The slot the kernel fills next after those taken so far, in ring order.
    tpacket2_hdr* Current() const { return reinterpret_cast<tpacket2_hdr*>(m_current); }
    // Moves on to the following slot (without a division: slots do not cross blocks).
    void Advance() {
        if (++m_within < m_slotsPerBlock) {
            m_current += m_slotSize;
            return;
        }
        m_within = 0;
        m_block = m_block + 1 == m_blockCount ? 0 : m_block + 1;
        m_current = m_memory + size_t{m_block} * m_blockSize;
    }
    static bool Ready(const tpacket2_hdr* slot) {
        return (__atomic_load_n(&slot->tp_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) != 0;
    }
    static void Release(tpacket2_hdr* slot) {
        __atomic_store_n(&slot->tp_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    }
    // The frame in a ready slot; false when the kernel's lengths do not fit the slot (a frame
    // larger than the slot arrives cut short, as when the MTU grew after the ring was made).
    bool Frame(const tpacket2_hdr& slot, RX_SLOT_FRAME* frame) const;
    // Frames the kernel dropped for want of a free slot since the last call.
    uint64_t TakeDrops() const;

private:
    CFileDescriptor m_socket;
    uint8_t* m_memory = nullptr;
    size_t m_memorySize = 0;
    uint32_t m_blockSize = 0;
    uint32_t m_slotSize = 0;
    uint32_t m_slotsPerBlock = 0;
    uint32_t m_blockCount = 0;
    uint32_t m_slotCount = 0;
    // Where the next slot lies: its address, its block and its place in the block.
    uint8_t* m_current = nullptr;
    uint32_t m_block = 0;
    uint32_t m_within = 0;
};

}  // namespace svpathd
