#include "drivers/svpathd/edge/PacketRingSource.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "drivers/svpathd/edge/StreamFilter.h"

namespace svpathd {

namespace {

// A slot takes the frame header, the link-layer address and, at the offset where the
// kernel puts the network header, an IP packet as large as the MTU. The frame's own
// Ethernet header sits just before that offset; a few more bytes leave room for a VLAN tag.
uint32_t SlotSizeFor(uint32_t mtu) {
    constexpr uint32_t kStandardMtu = 1500;
    constexpr uint32_t kVlanTag = 4;
    constexpr uint32_t kCacheLine = 64;
    const uint32_t networkOffset = TPACKET_ALIGN(TPACKET2_HDRLEN + 16);
    const uint32_t size = networkOffset + std::max(mtu, kStandardMtu) + kVlanTag;
    return (size + kCacheLine - 1) / kCacheLine * kCacheLine;
}

// The wall clock, as the kernel stamps received frames.
uint64_t RealtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// Trailers the ring may have shown before the doorbell announced them (the kernel fills the
// two sockets one after the other), counted against later announcements.
constexpr int kTrailerCredit = 4;

}  // namespace

CPacketRingSource::CPacketRingSource(const platform::ADAPTER_INFO& adapter,
                                     const RING_GEOMETRY& geometry)
    : m_adapter(adapter), m_geometry(geometry), m_dropSockets(adapter.name) {}

std::unique_ptr<CPacketRingSource> CPacketRingSource::Open(const platform::ADAPTER_INFO& adapter,
                                                           const RING_GEOMETRY& geometry,
                                                           int* error) {
    return SetUpSource(new CPacketRingSource(adapter, geometry), error);
}

int CPacketRingSource::Setup() {
    if (!m_wake.IsValid()) {
        return EMFILE;
    }
    // The doorbell is bound first: the kernel hands a frame to the sockets of an adapter
    // latest-bound first, so a trailer is normally in the stream ring before the doorbell
    // rings (the trailer debt copes with the other order).
    if (const int failure = m_doorbell.Open(m_adapter.index); failure != 0) {
        return failure;
    }
    RX_RING_LAYOUT layout;
    layout.slotSize = SlotSizeFor(m_adapter.mtu);
    layout.blockSize = m_geometry.blockSize;
    layout.blockCount = m_geometry.blockCount;
    return m_ring.Open(m_adapter.index, layout);
}

void CPacketRingSource::Receive(int timeoutMs, IFrameSink& sink) {
    const uint64_t nowNs = RealtimeNs();
    // The doorbell before the ring: every trailer it announced is in the ring by now, or
    // being put there.
    const uint32_t announced = m_doorbell.Take(m_pace);
    uint32_t shown = 0;
    EDGE_LOOK look = Take(sink, &shown);

    // Announced trailers that the ring has not shown are owed: waited for once, and should
    // one not come (the ring had no room for it), forgotten.
    const int carried = m_lastWaitOwed ? std::min(m_trailerDebt, 0) : m_trailerDebt;
    m_trailerDebt = std::clamp(carried + static_cast<int>(announced) - static_cast<int>(shown),
                               -kTrailerCredit, static_cast<int>(m_ring.SlotCount()));
    look.trailerOwed = m_trailerDebt > 0;

    // Half the ring's room at the rate of the latest wait; after a quiet spell that rate
    // says nothing (the frames may come much faster than the one that ended it), so the
    // first trailer wait bounds it.
    uint32_t ringBoundUs = m_geometry.trailerWaitUs;
    if (m_lastWait != EEdgeWait::AnyFrame && m_lastLookNs != 0 && nowNs > m_lastLookNs) {
        const uint64_t waitedUs = std::min<uint64_t>((nowNs - m_lastLookNs) / 1000, UINT32_MAX);
        ringBoundUs = RingSafeHoldOff(static_cast<uint32_t>(waitedUs), look.frames,
                                      m_ring.SlotCount(), UINT32_MAX);
    }
    m_lastLookNs = nowNs;

    EDGE_WAIT_BOUNDS bounds;
    bounds.holdOffUs = m_geometry.holdOffUs;
    bounds.trailerWaitUs = m_geometry.trailerWaitUs;
    bounds.trailerIntervalUs = m_pace.IntervalUs();
    bounds.ringBoundUs = ringBoundUs;
    const EDGE_WAIT wait = PlanWait(look, bounds);
    m_lastWait = wait.what;
    m_lastWaitOwed = look.trailerOwed;
    Wait(wait, timeoutMs);
}

EDGE_LOOK CPacketRingSource::Take(IFrameSink& sink, uint32_t* trailers) {
    // Every frame the kernel has handed over, in ring order, at most one lap so that the
    // edge thread gets to look at its stop flag, handed to the sink in batches; a batch's
    // slots go back to the kernel once the sink is done with them.
    EDGE_LOOK look;
    uint64_t bytes = 0;
    uint64_t truncated = 0;
    const uint32_t slotCount = m_ring.SlotCount();
    FRAME_SPAN batch[IFrameSink::kMaxFrameBatch];
    tpacket2_hdr* slots[IFrameSink::kMaxFrameBatch];
    uint32_t taken = 0;
    for (;;) {
        size_t count = 0;
        size_t held = 0;
        while (held < IFrameSink::kMaxFrameBatch && taken < slotCount) {
            tpacket2_hdr* slot = m_ring.Current();
            if (!CRxRing::Ready(slot)) {
                break;
            }
            m_ring.Advance();
            slots[held++] = slot;
            ++taken;
            RX_SLOT_FRAME frame;
            if (!m_ring.Frame(*slot, &frame)) {
                ++truncated;  // no use to the engine: it counts as lost
                continue;
            }
            batch[count++] = FRAME_SPAN{frame.data, frame.length, frame.receivedNs};
            bytes += frame.length;
            *trailers += IsTrailerFrame(frame.data, frame.length) ? 1 : 0;
        }
        if (count != 0) {
            // Ages as of the hand-over, when the engine reads its own clock.
            const uint64_t handedNs = RealtimeNs();
            for (size_t i = 0; i < count; ++i) {
                const uint64_t receivedNs = batch[i].ageNs;
                batch[i].ageNs = handedNs > receivedNs ? handedNs - receivedNs : 0;
            }
            look.outlook = sink.OnFrames(batch, count);
            look.frames += count;
        }
        for (size_t i = 0; i < held; ++i) {
            CRxRing::Release(slots[i]);
        }
        if (held < IFrameSink::kMaxFrameBatch) {
            break;  // the ring is empty
        }
        if (taken >= slotCount) {
            look.lapTaken = true;
            break;
        }
    }
    if (look.frames != 0) {
        m_tally.CountFrames(look.frames, bytes);
    }
    if (truncated != 0) {
        m_truncated.fetch_add(truncated, std::memory_order_relaxed);
        look.frames += truncated;  // they came all the same
    }
    return look;
}

void CPacketRingSource::Wait(const EDGE_WAIT& wait, int timeoutMs) {
    if (wait.what == EEdgeWait::None || timeoutMs <= 0) {
        return;
    }
    const uint64_t us = std::min<uint64_t>(wait.timeoutUs, uint64_t(timeoutMs) * 1000);
    if (us == 0) {
        return;
    }
    pollfd waits[2] = {{m_wake.Fd(), POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    if (wait.what == EEdgeWait::AnyFrame) {
        waits[count++].fd = m_ring.Fd();
    } else if (wait.what == EEdgeWait::Trailer) {
        waits[count++].fd = m_doorbell.Fd();
    }
    const timespec timeout{static_cast<time_t>(us / 1000000),
                           static_cast<long>(us % 1000000) * 1000};
    if (ppoll(waits, count, &timeout, nullptr) > 0 && count == 2 &&
        (waits[1].revents & POLLERR) != 0) {
        // The adapter went away (ENETDOWN): reading the error clears it, so that the next
        // wait blocks again until the engine lets go of the adapter.
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(waits[1].fd, SOL_SOCKET, SO_ERROR, &error, &size);
    }
}

void CPacketRingSource::SetTargets(const std::vector<CAPTURE_TARGET>& targets) {
    std::set<uint16_t> ports;
    for (const CAPTURE_TARGET& target : targets) {
        ports.insert(target.port);
    }
    std::lock_guard<std::mutex> guard(m_targetLock);
    // Ports first: by the time the ring passes a stream's frames, its port is held.
    m_dropSockets.SetPorts(ports);
    // Should the socket refuse the program, the wider one still lets every stream through.
    if (!m_ring.AttachProgram(BuildStreamFilter(targets))) {
        m_ring.AttachProgram(BuildUdpFilter());
    }
    m_doorbell.SetTargets(targets);
}

std::set<uint16_t> CPacketRingSource::HeldPorts() const {
    std::lock_guard<std::mutex> guard(m_targetLock);
    return m_dropSockets.HeldPorts();
}

bool CPacketRingSource::Send(const uint8_t* frame, size_t length) {
    const bool sent =
        send(m_ring.Fd(), frame, length, MSG_DONTWAIT) == static_cast<ssize_t>(length);
    m_tally.CountSend(sent);
    return sent;
}

SOURCE_COUNTERS CPacketRingSource::Counters() {
    SOURCE_COUNTERS counters = m_tally.Snapshot();
    std::lock_guard<std::mutex> guard(m_statsLock);
    m_kernelDrops += m_ring.TakeDrops();
    counters.kernelDrops = m_kernelDrops + m_truncated.load(std::memory_order_relaxed);
    return counters;
}

}  // namespace svpathd
