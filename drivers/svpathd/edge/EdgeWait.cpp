#include "drivers/svpathd/edge/EdgeWait.h"

#include <algorithm>

namespace svpathd {

EDGE_WAIT PlanWait(const EDGE_LOOK& look, const EDGE_WAIT_BOUNDS& bounds) {
    if (look.lapTaken) {
        return {EEdgeWait::None, 0};
    }
    if (look.trailerOwed) {
        return {EEdgeWait::AnyFrame, kTrailerOwedWaitUs};
    }
    if (look.frames == 0) {
        // A quiet spell, or a block whose trailer did not come: the next frame says more.
        return {EEdgeWait::AnyFrame, UINT32_MAX};
    }
    if (look.outlook.packetsAwaited) {
        if (bounds.holdOffUs == 0) {
            return {EEdgeWait::AnyFrame, UINT32_MAX};
        }
        return {EEdgeWait::Time, std::min(bounds.holdOffUs, bounds.ringBoundUs)};
    }
    uint64_t timeout = bounds.trailerWaitUs;
    if (bounds.trailerIntervalUs != 0) {
        timeout = uint64_t{bounds.trailerIntervalUs} * 3 / 2 + kTrailerSlackUs;
    }
    timeout = std::min<uint64_t>(timeout, bounds.ringBoundUs);
    return {EEdgeWait::Trailer, static_cast<uint32_t>(std::min<uint64_t>(timeout, UINT32_MAX))};
}

uint32_t RingSafeHoldOff(uint32_t waitedUs, uint64_t taken, uint32_t slotCount, uint32_t bound) {
    if (taken == 0) {
        return bound;
    }
    const uint64_t safe = uint64_t{waitedUs} * (slotCount / 2) / taken;
    return static_cast<uint32_t>(std::min<uint64_t>(safe, bound));
}

void CTrailerPace::Note(uint64_t receivedNs) {
    // Two trailers at once (a duplicate, or streams in step) tell no pace; neither does a
    // receive time before the last one (the wall clock was set back).
    if (m_lastNs != 0 && receivedNs > m_lastNs) {
        const uint64_t us = (receivedNs - m_lastNs) / 1000;
        m_intervalsUs[m_next] = static_cast<uint32_t>(std::min<uint64_t>(us, UINT32_MAX));
        m_next = (m_next + 1) % kIntervals;
    }
    m_lastNs = receivedNs;
}

uint32_t CTrailerPace::IntervalUs() const {
    return *std::max_element(m_intervalsUs, m_intervalsUs + kIntervals);
}

}  // namespace svpathd
