// The frame source of a receive edge with CAP_NET_RAW: an AF_PACKET socket on the adapter
// with a TPACKET_V2 receive ring, one slot per frame, so that no frame waits for a block of
// the ring to fill (a version 3 ring hands frames over a block at a time, the last ones only
// when the block's retire timer fires, milliseconds later). Beside it, a doorbell socket
// receives the streams' trailers alone (CTrailerDoorbell): while blocks come, the edge thread
// sleeps until a block's trailer is there and takes the whole block in one go, one wake-up per
// block; when blocks wait for resent packets, which ring no doorbell, it takes the frames as
// they come, after a short hold-off (EdgeWait.h). The ring's classic BPF program, rebuilt
// whenever the streams change, passes only frames that a configured stream may take, so the
// kernel copies nothing else into the ring; the stack keeps receiving everything as before.
// Frames sent through the socket itself (resend requests) are not seen again
// (PACKET_IGNORE_OUTGOING). While a stream is configured, a drop-all UDP socket holds its port
// (CPortDropSockets).
//
// Owned by its receive edge; Receive on the edge's thread, the rest from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "drivers/svpathd/edge/EdgeWait.h"
#include "drivers/svpathd/edge/FrameSource.h"
#include "drivers/svpathd/edge/PortDropSockets.h"
#include "drivers/svpathd/edge/RxRing.h"
#include "drivers/svpathd/edge/TrailerDoorbell.h"
#include "platform/Adapters.h"
#include "platform/Sync.h"

namespace svpathd {

// The ring is blockCount blocks of blockSize bytes, cut into frame slots sized for the
// adapter's MTU when the source opens.
struct RING_GEOMETRY {
    uint32_t blockSize = 1u << 20;  // a multiple of the page size, above the largest slot
    // 16 MB: at 10 GbE some 12 ms of frames, room for a whole block of the usual sizes; the
    // kernel clears every page of it when the ring is made, a cost each process start pays.
    uint32_t blockCount = 16;
    // While a block waits for resent or late packets (they ring no doorbell), the edge thread
    // waits this long after frames came before it looks again, so that a burst of them is
    // taken together; 0 takes every frame as it comes.
    uint32_t holdOffUs = 300;
    // How long the thread waits for a trailer while the trailers' pace is not known (the
    // first blocks of a stream, or after a quiet spell); the pace decides afterwards. The
    // ring's room at the rate last seen bounds every wait further (RingSafeHoldOff).
    uint32_t trailerWaitUs = 8000;
};

class CPacketRingSource final : public IFrameSource {
public:
    // Null when the sockets cannot be had; *error then holds the errno (EPERM without
    // CAP_NET_RAW).
    static std::unique_ptr<CPacketRingSource> Open(const platform::ADAPTER_INFO& adapter,
                                                   const RING_GEOMETRY& geometry, int* error);
    ~CPacketRingSource() override = default;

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
    // Hands every frame in the ring to sink (at most a lap) with its age; what it found (the
    // outlook only when frames were taken). Adds the trailers among them to *trailers.
    EDGE_LOOK Take(IFrameSink& sink, uint32_t* trailers);
    // Carries out a wait; timeoutMs bounds it.
    void Wait(const EDGE_WAIT& wait, int timeoutMs);

    const platform::ADAPTER_INFO m_adapter;
    const RING_GEOMETRY m_geometry;
    CRxRing m_ring;
    CTrailerDoorbell m_doorbell;
    platform::CEvent m_wake{true, false};

    // The edge thread's only.
    CTrailerPace m_pace;
    // Trailers the doorbell announced less those the ring showed; above 0 the ring owes one.
    int m_trailerDebt = 0;
    uint64_t m_lastLookNs = 0;
    EEdgeWait m_lastWait = EEdgeWait::AnyFrame;
    bool m_lastWaitOwed = false;

    mutable std::mutex m_targetLock;  // guards the programs and the drop sockets
    CPortDropSockets m_dropSockets;

    CSourceTally m_tally;
    std::mutex m_statsLock;  // the kernel resets its counters when they are read
    uint64_t m_kernelDrops = 0;
    std::atomic<uint64_t> m_truncated{0};  // frames larger than a slot (the MTU grew)
};

}  // namespace svpathd
