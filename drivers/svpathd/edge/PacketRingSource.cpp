#include "drivers/svpathd/edge/PacketRingSource.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>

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
    const int version = TPACKET_V3;
    const int one = 1;
    if (!AttachFilter(fd, BuildDropAllFilter()) ||
        setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) {
        return errno;
    }
    // Only frames from the wire; our own resend requests must not come back. Kernels
    // without the option also work: the filter passes only frames from cameras.
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);

    tpacket_req3 request{};
    request.tp_block_size = m_geometry.blockSize;
    request.tp_block_nr = m_geometry.blockCount;
    request.tp_frame_size = 2048;  // nominal in version 3: frames are packed by length
    request.tp_frame_nr = m_geometry.blockSize / request.tp_frame_size * m_geometry.blockCount;
    request.tp_retire_blk_tov = m_geometry.retireTimeoutMs;
    if (setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0) {
        return errno;
    }
    m_ringSize = size_t{m_geometry.blockSize} * m_geometry.blockCount;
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

tpacket_block_desc* CPacketRingSource::Block(uint32_t index) const {
    return reinterpret_cast<tpacket_block_desc*>(m_ring + size_t{index} * m_geometry.blockSize);
}

void CPacketRingSource::Receive(int timeoutMs, IFrameSink& sink) {
    // Every block the kernel has handed over, in ring order; then wait for the next.
    for (;;) {
        tpacket_block_desc* block = Block(m_nextBlock);
        if ((__atomic_load_n(&block->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) ==
            0) {
            break;
        }
        Drain(*block, sink);
        __atomic_store_n(&block->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
        m_nextBlock = (m_nextBlock + 1) % m_geometry.blockCount;
        timeoutMs = 0;  // something came: look again, but do not wait
    }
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

void CPacketRingSource::Drain(tpacket_block_desc& block, IFrameSink& sink) {
    const uint8_t* const base = reinterpret_cast<const uint8_t*>(&block);
    const size_t blockSize = m_geometry.blockSize;
    size_t offset = block.hdr.bh1.offset_to_first_pkt;
    uint64_t frames = 0;
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < block.hdr.bh1.num_pkts; ++i) {
        // The kernel wrote these offsets; they are still checked against the block.
        if (offset + sizeof(tpacket3_hdr) > blockSize) {
            break;
        }
        const auto* header = reinterpret_cast<const tpacket3_hdr*>(base + offset);
        const size_t start = offset + header->tp_mac;
        if (start <= blockSize && header->tp_snaplen <= blockSize - start) {
            const uint8_t* frame = base + start;
            const size_t length = WithoutPadding(frame, header->tp_snaplen);
            sink.OnFrame(frame, length);
            ++frames;
            bytes += length;
        }
        if (header->tp_next_offset == 0) {
            break;
        }
        offset += header->tp_next_offset;
    }
    m_tally.CountFrames(frames, bytes);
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
    tpacket_stats_v3 stats{};
    socklen_t size = sizeof stats;
    if (getsockopt(m_socket.Get(), SOL_PACKET, PACKET_STATISTICS, &stats, &size) == 0) {
        m_kernelDrops += stats.tp_drops;
    }
    counters.kernelDrops = m_kernelDrops;
    return counters;
}

}  // namespace svpathd
