// The receive edge's doorbell: a second packet socket on the adapter whose program passes only
// the configured streams' GVSP trailers, cut to their headers, into a small ring of its own. A
// block ends with its trailer, so while blocks come the edge thread sleeps on this socket: the
// kernel wakes it once per block, when the whole block is in the stream ring, instead of at the
// block's first packet and then again and again while the rest gathers. The trailers reach the
// engine through the stream ring like every other frame; the doorbell only tells that one came,
// and when.
//
// Owned by the packet-ring source. Take on the edge's thread; SetTargets from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/svpathd/SvpathDriver.h"
#include "drivers/svpathd/edge/EdgeWait.h"
#include "drivers/svpathd/edge/RxRing.h"

namespace svpathd {

class CTrailerDoorbell {
public:
    // 0 or the errno that stopped it.
    int Open(uint32_t ifindex);
    int Fd() const { return m_ring.Fd(); }
    // Rings for these streams' trailers only.
    void SetTargets(const std::vector<CAPTURE_TARGET>& targets);
    // Hands every announced trailer's slot back to the kernel and notes its receive time in
    // pace; returns how many there were.
    uint32_t Take(CTrailerPace& pace);

private:
    CRxRing m_ring;
};

}  // namespace svpathd
