#include "drivers/svpathd/edge/PacketRingSource.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "drivers/svpathd/edge/StreamFilter.h"

namespace svpathd {

namespace {

bool AttachFilter(int fd, std::vector<sock_filter> program) {
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

// The Ethernet frame's length as its IPv4 header gives it, when that is shorter than what
// was captured: padding of short frames is no part of the datagram.
size_t WithoutPadding(const uint8_t* frame, size_t captured) {
    constexpr size_t kIpTotalLengthOffset = 16;
    if (captured < kIpTotalLengthOffset + 2) {
        return captured;
    }
    const size_t ipLength =
        size_t{frame[kIpTotalLengthOffset]} << 8 | frame[kIpTotalLengthOffset + 1];
    const size_t frameLength = 14 + ipLength;
    return ipLength >= 20 && frameLength < captured ? frameLength : captured;
}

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

uint32_t PageMultiple(uint32_t size) {
    const auto page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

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
    // Protocol 0 receives nothing until the bind below, which comes last: by then the
    // filter and the ring are in place.
    m_socket.Reset(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
    if (!m_socket.IsValid()) {
        return errno;
    }
    const int fd = m_socket.Get();
    const int version = TPACKET_V2;
    const int one = 1;
    if (!AttachFilter(fd, BuildDropAllFilter()) ||
        setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) {
        return errno;
    }
    // Only frames from the wire; our own resend requests must not come back. Kernels
    // without the option also work: the filter passes only frames from cameras.
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);

    const uint32_t slotSize = SlotSizeFor(m_adapter.mtu);
    const uint32_t blockSize = PageMultiple(std::max(m_geometry.blockSize, slotSize));
    tpacket_req request{};
    request.tp_block_size = blockSize;
    request.tp_block_nr = std::max(m_geometry.blockCount, 1u);
    request.tp_frame_size = slotSize;
    request.tp_frame_nr = blockSize / slotSize * request.tp_block_nr;
    if (setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0) {
        return errno;
    }
    m_slotSize = slotSize;
    m_slotsPerBlock = blockSize / slotSize;
    m_slotCount = request.tp_frame_nr;
    m_blockSize = blockSize;
    m_ringBoundUs = m_geometry.steeredHoldOffUs;
    m_ringSize = size_t{blockSize} * request.tp_block_nr;
    void* ring =
        mmap(nullptr, m_ringSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (ring == MAP_FAILED) {
        const int failure = errno;
        m_ringSize = 0;
        return failure;
    }
    m_ring = static_cast<uint8_t*>(ring);

    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_IP);
    local.sll_ifindex = static_cast<int>(m_adapter.index);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return errno;
    }
    if (!m_wake.IsValid()) {
        return EMFILE;
    }
    return 0;
}

CPacketRingSource::~CPacketRingSource() {
    if (m_ring != nullptr) {
        munmap(m_ring, m_ringSize);
    }
}

tpacket2_hdr* CPacketRingSource::Slot(uint32_t index) const {
    // Slots do not cross blocks: a block's tail shorter than a slot is left unused.
    const size_t block = index / m_slotsPerBlock;
    const size_t within = index % m_slotsPerBlock;
    return reinterpret_cast<tpacket2_hdr*>(m_ring + block * m_blockSize + within * m_slotSize);
}

void CPacketRingSource::Receive(int timeoutMs, IFrameSink& sink) {
    // Every frame the kernel has handed over, in ring order, at most one lap so that the
    // edge thread gets to look at its stop flag, handed to the sink in batches; a batch's
    // slots go back to the kernel once the sink is done with them. After frames, the
    // hold-off; with none, a wait for the next frame, which wakes the thread as soon as it
    // is in the ring.
    uint64_t frames = 0;
    uint64_t bytes = 0;
    uint64_t truncated = 0;
    FRAME_OUTLOOK outlook;  // after the latest batch
    FRAME_SPAN batch[IFrameSink::kMaxFrameBatch];
    tpacket2_hdr* slots[IFrameSink::kMaxFrameBatch];
    for (uint32_t taken = 0; taken < m_slotCount;) {
        size_t count = 0;
        size_t held = 0;
        while (held < IFrameSink::kMaxFrameBatch && taken < m_slotCount) {
            tpacket2_hdr* slot = Slot(m_nextSlot);
            if ((__atomic_load_n(&slot->tp_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0) {
                break;
            }
            slots[held++] = slot;
            ++taken;
            m_nextSlot = m_nextSlot + 1 == m_slotCount ? 0 : m_nextSlot + 1;
            if (Frame(*slot, &batch[count])) {
                bytes += batch[count++].length;
            } else {
                ++truncated;
            }
        }
        if (count != 0) {
            outlook = sink.OnFrames(batch, count);
            frames += count;
        }
        for (size_t i = 0; i < held; ++i) {
            __atomic_store_n(&slots[i]->tp_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
        }
        if (held < IFrameSink::kMaxFrameBatch) {
            break;  // the ring is empty
        }
    }
    if (frames != 0) {
        m_tally.CountFrames(frames, bytes);
    }
    if (truncated != 0) {
        m_truncated.fetch_add(truncated, std::memory_order_relaxed);
    }
    if (m_lastHoldOffUs != 0) {
        m_ringBoundUs = RingSafeHoldOff(m_lastHoldOffUs, frames + truncated, m_slotCount,
                                        m_geometry.steeredHoldOffUs);
    }
    if (frames + truncated != 0) {
        m_lastHoldOffUs = std::min(HoldOffAfter(m_geometry, outlook), m_ringBoundUs);
        HoldOff(m_lastHoldOffUs);
        return;
    }
    m_lastHoldOffUs = 0;
    if (timeoutMs == 0) {
        return;
    }
    pollfd waits[2] = {{m_socket.Get(), POLLIN, 0}, {m_wake.Fd(), POLLIN, 0}};
    if (poll(waits, 2, timeoutMs) > 0 && (waits[0].revents & POLLERR) != 0) {
        // The adapter went away (ENETDOWN): reading the error clears it, so that the next
        // wait blocks again until the engine lets go of the adapter.
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(m_socket.Get(), SOL_SOCKET, SO_ERROR, &error, &size);
    }
}

uint32_t HoldOffAfter(const RING_GEOMETRY& geometry, const FRAME_OUTLOOK& outlook) {
    if (geometry.holdOffUs == 0 || !outlook.blockUnderWay) {
        return 0;  // the next frame wakes the thread at once
    }
    if (outlook.endInUs == FRAME_OUTLOOK::kNotForeseen) {
        return geometry.holdOffUs;
    }
    // Never shorter than the plain hold-off: a foreseen end that is near is seldom exact
    // (the rest of a burst comes unevenly), and waits of some ten microseconds each gathered
    // a handful of frames for a whole wake-up.
    const uint64_t steered = std::max<uint64_t>(outlook.endInUs, geometry.holdOffUs);
    return static_cast<uint32_t>(std::min<uint64_t>(steered, geometry.steeredHoldOffUs));
}

uint32_t RingSafeHoldOff(uint32_t waitedUs, uint64_t taken, uint32_t slotCount, uint32_t bound) {
    if (taken == 0) {
        return bound;
    }
    const uint64_t safe = uint64_t{waitedUs} * (slotCount / 2) / taken;
    return static_cast<uint32_t>(std::min<uint64_t>(safe, bound));
}

void CPacketRingSource::HoldOff(uint32_t holdOffUs) {
    if (holdOffUs == 0) {
        return;
    }
    pollfd wake{m_wake.Fd(), POLLIN, 0};
    const uint32_t us = std::min(holdOffUs, 999999u);
    const timespec holdOff{0, static_cast<long>(us) * 1000};
    ppoll(&wake, 1, &holdOff, nullptr);
}

bool CPacketRingSource::Frame(const tpacket2_hdr& slot, FRAME_SPAN* frame) const {
    // The kernel wrote these lengths; they are still checked against the slot. A frame
    // larger than the slot arrives cut short (the MTU grew after the ring was made): no
    // use to the engine, it counts as lost.
    const size_t start = slot.tp_mac;
    if (slot.tp_snaplen < slot.tp_len || start > m_slotSize ||
        slot.tp_snaplen > m_slotSize - start) {
        return false;
    }
    frame->data = reinterpret_cast<const uint8_t*>(&slot) + start;
    frame->length = WithoutPadding(frame->data, slot.tp_snaplen);
    return true;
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
    if (!AttachFilter(m_socket.Get(), BuildStreamFilter(targets))) {
        AttachFilter(m_socket.Get(), BuildUdpFilter());
    }
}

std::set<uint16_t> CPacketRingSource::HeldPorts() const {
    std::lock_guard<std::mutex> guard(m_targetLock);
    return m_dropSockets.HeldPorts();
}

bool CPacketRingSource::Send(const uint8_t* frame, size_t length) {
    const bool sent =
        send(m_socket.Get(), frame, length, MSG_DONTWAIT) == static_cast<ssize_t>(length);
    m_tally.CountSend(sent);
    return sent;
}

SOURCE_COUNTERS CPacketRingSource::Counters() {
    SOURCE_COUNTERS counters = m_tally.Snapshot();
    std::lock_guard<std::mutex> guard(m_statsLock);
    tpacket_stats stats{};
    socklen_t size = sizeof stats;
    if (getsockopt(m_socket.Get(), SOL_PACKET, PACKET_STATISTICS, &stats, &size) == 0) {
        m_kernelDrops += stats.tp_drops;
    }
    counters.kernelDrops = m_kernelDrops + m_truncated.load(std::memory_order_relaxed);
    return counters;
}

}  // namespace svpathd
