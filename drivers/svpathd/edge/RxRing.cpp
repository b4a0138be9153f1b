#include "drivers/svpathd/edge/RxRing.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "drivers/svpathd/edge/StreamFilter.h"

namespace svpathd {

namespace {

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

uint32_t PageMultiple(uint32_t size) {
    const auto page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

}  // namespace

CRxRing::~CRxRing() {
    if (m_memory != nullptr) {
        munmap(m_memory, m_memorySize);
    }
}

int CRxRing::Open(uint32_t ifindex, const RX_RING_LAYOUT& layout) {
    // Protocol 0 receives nothing until the bind below, which comes last: by then the
    // program and the ring are in place.
    m_socket.Reset(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
    if (!m_socket.IsValid()) {
        return errno;
    }
    const int fd = m_socket.Get();
    const int version = TPACKET_V2;
    const int one = 1;
    if (!AttachProgram(BuildDropAllFilter()) ||
        setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) {
        return errno;
    }
    // Only frames from the wire; our own resend requests must not come back. Kernels
    // without the option also work: the programs pass only frames from cameras.
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);

    const uint32_t blockSize = PageMultiple(std::max(layout.blockSize, layout.slotSize));
    tpacket_req request{};
    request.tp_block_size = blockSize;
    request.tp_block_nr = std::max(layout.blockCount, 1u);
    request.tp_frame_size = layout.slotSize;
    request.tp_frame_nr = blockSize / layout.slotSize * request.tp_block_nr;
    if (setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0) {
        return errno;
    }
    m_slotSize = layout.slotSize;
    m_slotsPerBlock = blockSize / layout.slotSize;
    m_slotCount = request.tp_frame_nr;
    m_blockCount = request.tp_block_nr;
    m_blockSize = blockSize;
    m_memorySize = size_t{blockSize} * request.tp_block_nr;
    void* memory =
        mmap(nullptr, m_memorySize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (memory == MAP_FAILED) {
        const int failure = errno;
        m_memorySize = 0;
        return failure;
    }
    m_memory = static_cast<uint8_t*>(memory);
    m_current = m_memory;

    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_IP);
    local.sll_ifindex = static_cast<int>(ifindex);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return errno;
    }
    return 0;
}

bool CRxRing::AttachProgram(const std::vector<sock_filter>& program) const {
    const sock_fprog filter{static_cast<unsigned short>(program.size()),
                            const_cast<sock_filter*>(program.data())};
    return setsockopt(m_socket.Get(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

bool CRxRing::Frame(const tpacket2_hdr& slot, RX_SLOT_FRAME* frame) const {
    // The kernel wrote these lengths; they are still checked against the slot.
    const size_t start = slot.tp_mac;
    if (slot.tp_snaplen < slot.tp_len || start > m_slotSize ||
        slot.tp_snaplen > m_slotSize - start) {
        return false;
    }
    frame->data = reinterpret_cast<const uint8_t*>(&slot) + start;
    frame->length = WithoutPadding(frame->data, slot.tp_snaplen);
    frame->receivedNs = uint64_t{slot.tp_sec} * 1000000000u + slot.tp_nsec;
    return true;
}

uint64_t CRxRing::TakeDrops() const {
    tpacket_stats stats{};
    socklen_t size = sizeof stats;
    if (getsockopt(m_socket.Get(), SOL_PACKET, PACKET_STATISTICS, &stats, &size) != 0) {
        return 0;
    }
    return stats.tp_drops;
}

}  // namespace svpathd
