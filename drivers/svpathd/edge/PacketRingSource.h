// The frame source of a receive edge with CAP_NET_RAW: an AF_PACKET socket on the adapter
// with a TPACKET_V3 receive ring. Its classic BPF program, rebuilt whenever the streams
// change, passes only frames that a configured stream may take, so the kernel copies nothing
// else into the ring; the stack keeps receiving everything as before. Frames sent through
// the socket itself (resend requests) are not seen again (PACKET_IGNORE_OUTGOING). While a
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

struct RING_GEOMETRY {
    uint32_t blockSize = 1u << 20;  // a multiple of the page size, above the largest frame
    uint32_t blockCount = 32;
    uint32_t retireTimeoutMs = 2;  // a partly filled block is handed over after this
};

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
    tpacket_block_desc* Block(uint32_t index) const;
    void Drain(tpacket_block_desc& block, IFrameSink& sink);

    const platform::ADAPTER_INFO m_adapter;
    const RING_GEOMETRY m_geometry;
    CFileDescriptor m_socket;
    uint8_t* m_ring = nullptr;
    size_t m_ringSize = 0;
    uint32_t m_nextBlock = 0;  // the edge thread's only
    platform::CEvent m_wake{true, false};

    mutable std::mutex m_targetLock;  // guards the filter and the drop sockets
    CPortDropSockets m_dropSockets;

    CSourceTally m_tally;
    std::mutex m_statsLock;  // the kernel resets its counters when they are read
    uint64_t m_kernelDrops = 0;
};

}  // namespace svpathd
