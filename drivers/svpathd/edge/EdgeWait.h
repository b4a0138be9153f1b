// How the packet-ring edge waits between looks at its ring, as pure rules (the source carries
// them out). Every wake-up of the edge thread costs two thread switches, which on a busy or
// virtual machine cost more than copying a hundred packets, so the thread should wake once
// per block: when the block's trailer, its last packet, has come. A doorbell socket that the
// kernel fills with the streams' trailers alone makes that possible; what follows a block's
// end decides the other waits:
//   - frames came and no block waits for packets other than a trailer: the next trailer
//     (the doorbell), within the trailers' pace;
//   - a block has seen its end and waits for resent or late packets, which ring no doorbell:
//     a short hold-off after frames so that a burst of them is taken together, and then the
//     next frame itself;
//   - a look found nothing: the next frame itself (after a quiet spell, or a lost trailer).
// Pure functions and one small value class; any thread.
#pragma once

#include <cstdint>

#include "drivers/svpathd/CaptureStream.h"

namespace svpathd {

enum class EEdgeWait : uint8_t {
    None,      // look again at once: the ring may hold more
    AnyFrame,  // until a frame comes into the ring
    Trailer,   // until the doorbell rings
    Time,      // for the time given, frames or not
};

struct EDGE_WAIT {
    EEdgeWait what = EEdgeWait::AnyFrame;
    uint32_t timeoutUs = 0;  // at most; always bounded by the caller's own timeout
};

// What one look at the ring found.
struct EDGE_LOOK {
    bool lapTaken = false;  // a whole lap of slots: more may be waiting
    uint64_t frames = 0;    // frames taken
    // The doorbell announced a trailer the ring has not shown yet: the kernel is putting it
    // there at this moment (it fills the two sockets one after the other).
    bool trailerOwed = false;
    FRAME_OUTLOOK outlook;  // the engine's, after the frames taken
};

// The bounds of the waits (RING_GEOMETRY carries them).
struct EDGE_WAIT_BOUNDS {
    uint32_t holdOffUs = 300;           // gathering resent packets; 0: every frame as it comes
    uint32_t trailerWaitUs = 8000;      // for a trailer, while the trailers' pace is not known
    uint32_t trailerIntervalUs = 0;     // the trailers' pace (CTrailerPace); 0 when not known
    uint32_t ringBoundUs = UINT32_MAX;  // what leaves half the ring free (RingSafeHoldOff)
};

// How long an owed trailer is waited for: it is being written by the kernel.
constexpr uint32_t kTrailerOwedWaitUs = 1000;
// A trailer wait lasts half as long again as the trailers' pace, and this much more, so that
// jitter does not wake the thread just before a trailer comes.
constexpr uint32_t kTrailerSlackUs = 1000;

EDGE_WAIT PlanWait(const EDGE_LOOK& look, const EDGE_WAIT_BOUNDS& bounds);

// The longest wait that leaves half the ring free at the rate last seen: waitedUs brought
// taken frames into a ring of slotCount. bound when no rate was seen.
uint32_t RingSafeHoldOff(uint32_t waitedUs, uint64_t taken, uint32_t slotCount, uint32_t bound);

// The pace of the trailers the doorbell announced, from their kernel receive times: the
// longest of the latest few intervals, so that streams whose trailers interleave and a jittery
// camera are waited for long enough.
class CTrailerPace {
public:
    static constexpr int kIntervals = 4;
    void Note(uint64_t receivedNs);
    // 0 until two trailers came.
    uint32_t IntervalUs() const;

private:
    uint64_t m_lastNs = 0;
    uint32_t m_intervalsUs[kIntervals] = {};
    int m_next = 0;
};

}  // namespace svpathd
