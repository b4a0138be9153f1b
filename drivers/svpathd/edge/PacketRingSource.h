// The frame source of a receive edge with CAP_NET_RAW: an AF_PACKET socket on the adapter
// with a TPACKET_V2 receive ring, one slot per frame, so that the first frame after a quiet
// spell wakes the edge thread at once and the last packet of a block is not kept back (a
// version 3 ring hands frames over a block at a time, the last ones only when the block's
// retire timer fires, milliseconds later). Under load a hold-off after each batch lets
// the following frames gather: short while the engine cannot tell when its block ends,
// until that end when it can, none once the block is done. Its classic BPF program, rebuilt
// whenever the streams change, passes only frames that a configured stream may take, so the kernel
// copies nothing else into the ring; the stack keeps receiving everything as before. Frames sent
// through the socket itself (resend requests) are not seen again (PACKET_IGNORE_OUTGOING). While a
// stream is configured, a drop-all UDP socket holds its port (CPortDropSockets).
//
// Owned by its receive edge; Receive on the edge's thread, the rest from any thread.
#pragma once

#include <linux/if_packet.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "drivers/svpathd/edge/FileDescriptor.h"
#include "drivers/svpathd/edge/FrameSource.h"
#include "drivers/svpathd/edge/PortDropSockets.h"
#include "platform/Adapters.h"
#include "platform/Sync.h"

namespace svpathd {

// The ring is blockCount blocks of blockSize bytes, cut into frame slots sized for the
// adapter's MTU when the source opens.
struct RING_GEOMETRY {
    uint32_t blockSize = 1u << 20;  // a multiple of the page size, above the largest slot
    // 16 MB: at 10 GbE some 12 ms of frames, six times the longest steered wait; the kernel
    // clears every page of it when the ring is made, a cost each process start pays.
    uint32_t blockCount = 16;
    // After frames came, the edge thread waits this long before it looks again, so that at
    // high rates the frames that follow gather and are taken together instead of each
    // waking the thread; 0 takes every frame as it comes. It bounds the delay it adds.
    uint32_t holdOffUs = 300;
    // While a block is under way whose end the engine foresees (FRAME_OUTLOOK), the wait
    // lasts until that end instead, up to this long: nothing waits for the packets in
    // between. Once no block is under way, the thread waits for the next frame itself.
    // Each wake-up costs as much as copying some hundred packets, so the bound lets a whole
    // camera burst gather; the ring's room bounds it further (RingSafeHoldOff).
    uint32_t steeredHoldOffUs = 8000;
};

// How long the edge thread lets frames gather after a batch with this outlook: none once
// no block is under way (the next frame wakes the thread), the hold-off while the block's
// end cannot be foreseen, else until that end within the steered bound.
uint32_t HoldOffAfter(const RING_GEOMETRY& geometry, const FRAME_OUTLOOK& outlook);

// The longest wait that leaves half the ring free at the rate last seen: waitedUs of hold-off
// brought taken frames into a ring of slotCount. bound when no rate was seen.
uint32_t RingSafeHoldOff(uint32_t waitedUs, uint64_t taken, uint32_t slotCount, uint32_t bound);

class CPacketRingSource final : public IFrameSource {
public:
    // Null when the socket cannot be had; *error then holds the errno (EPERM without
    // CAP_NET_RAW).
    static std::unique_ptr<CPacketRingSource> Open(const platform::ADAPTER_INFO& adapter,
                                                   const RING_GEOMETRY& geometry, int* error);
    ~CPacketRingSource() override;

    const char* Kind() const override { return "packet ring"; }
    void Receive(int timeoutMs, IFrameSink& sink) override;
    void Wake() override { m_wake.Set(); }
    void SetTargets(const std::vector<CAPTURE_TARGET>& targets) override;
    bool Send(const uint8_t* frame, size_t length) override;
    SOURCE_COUNTERS Counters() override;

    std::set<uint16_t> HeldPorts() const;

private:
    CPacketRingSource(const platform::ADAPTER_INFO& adapter, const RING_GEOMETRY& geometry);
    template <class SOURCE>
    friend std::unique_ptr<SOURCE> SetUpSource(SOURCE* created, int* error);
    // 0, or the errno that stopped it.
    int Setup();
    tpacket2_hdr* Slot(uint32_t index) const;
    // The frame in the slot; false when it did not fit the slot.
    bool Frame(const tpacket2_hdr& slot, FRAME_SPAN* frame) const;
    // Waits up to holdOffUs for Wake, on its own: frames do not end it.
    void HoldOff(uint32_t holdOffUs);

    const platform::ADAPTER_INFO m_adapter;
    const RING_GEOMETRY m_geometry;
    CFileDescriptor m_socket;
    uint8_t* m_ring = nullptr;
    size_t m_ringSize = 0;
    uint32_t m_blockSize = 0;
    uint32_t m_slotSize = 0;
    uint32_t m_slotsPerBlock = 0;
    uint32_t m_slotCount = 0;
    uint32_t m_nextSlot = 0;  // the edge thread's only
    // The edge thread's only: the latest hold-off, and the bound that the ring's room sets.
    uint32_t m_lastHoldOffUs = 0;
    uint32_t m_ringBoundUs = 0;
    platform::CEvent m_wake{true, false};

    mutable std::mutex m_targetLock;  // guards the filter and the drop sockets
    CPortDropSockets m_dropSockets;

    CSourceTally m_tally;
    std::mutex m_statsLock;  // the kernel resets its counters when they are read
    uint64_t m_kernelDrops = 0;
    std::atomic<uint64_t> m_truncated{0};  // frames larger than a slot (the MTU grew)
};

}  // namespace svpathd
