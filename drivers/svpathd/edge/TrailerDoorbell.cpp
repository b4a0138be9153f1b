#include "drivers/svpathd/edge/TrailerDoorbell.h"

#include "drivers/svpathd/edge/StreamFilter.h"

namespace svpathd {

namespace {

// 32 slots: the edge empties the ring at every look, so a few would do; more only cost pages.
constexpr RX_RING_LAYOUT kDoorbellLayout{256, 4096, 2};
static_assert(TPACKET_ALIGN(TPACKET2_HDRLEN + 16) + kTrailerSnapLength <= 256,
              "a slot takes a trailer's kept bytes");

}  // namespace

int CTrailerDoorbell::Open(uint32_t ifindex) {
    return m_ring.Open(ifindex, kDoorbellLayout);
}

void CTrailerDoorbell::SetTargets(const std::vector<CAPTURE_TARGET>& targets) {
    // Should the socket refuse the program, the wider one rings for every stream too.
    if (!m_ring.AttachProgram(BuildTrailerFilter(targets))) {
        m_ring.AttachProgram(BuildUdpTrailerFilter());
    }
}

uint32_t CTrailerDoorbell::Take(CTrailerPace& pace) {
    uint32_t count = 0;
    for (; count < m_ring.SlotCount(); ++count) {
        tpacket2_hdr* slot = m_ring.Current();
        if (!CRxRing::Ready(slot)) {
            break;
        }
        pace.Note(uint64_t{slot->tp_sec} * 1000000000u + slot->tp_nsec);
        CRxRing::Release(slot);
        m_ring.Advance();
    }
    return count;
}

}  // namespace svpathd
