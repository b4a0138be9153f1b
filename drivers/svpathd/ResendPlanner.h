// When a block asks its camera for packets again, and for which: the resend policy of one
// block. Packet id 0 is the leader, 1..n the payload; the planner only keeps ids.
//
// A packet that has not come when later ones have is not yet lost: networks reorder. A gap
// is declared missing once packets well past it have arrived (reorder distance), or, for
// the gaps at the block's end, once the end was seen and a short reorder window passed
// (the caller's timer), or at once when later blocks make the loss certain. Each id is
// declared once. The missing ids of one declaration travel as few ranges as possible:
// neighbouring gaps with few arrived packets between them are asked for as one range (the
// camera then sends those few again, and the block takes them as duplicates). A request
// that is not answered within the retry interval is repeated for exactly what is still
// missing, as often as the block's deadline allows. A block whose declared packets exceed the limit
// gives resends up: it cannot be made whole at a reasonable cost.
//
// Owned by a buffer descriptor; used under its stream's lock. No allocation once the
// request list has grown to what a block needs.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/svpathd/PacketBitmap.h"

namespace svpathd {

// Where the engines' streams differ in asking for packets again. Every value is in packets
// or milliseconds.
struct RESEND_POLICY {
    // The most packets one block may have declared missing and still ask for; 0 lets the
    // block ask for all of its packets (at least kResendLimitFloor; all that its buffer
    // takes while the block's size is not known), so that only its deadline ends the asking.
    uint32_t packetLimit = 0;
    // A gap is certain once a packet this many ids past it has arrived.
    uint32_t reorderDistance = 16;
    // Gaps at a block's end are certain this long after the end was seen.
    uint32_t reorderWindowMs = 1;
    // Gaps with at most this many arrived packets between them are asked for as one range.
    uint32_t mergeDistance = 8;
    // A request not answered this long after it went out is repeated.
    uint32_t retryMs = 10;
};

// The least a block may ask for when the limit is automatic.
constexpr uint32_t kResendLimitFloor = 20;

// What a block has received so far, as the planner reads it.
struct BLOCK_ARRIVALS {
    const CPacketBitmap& payload;  // ids 1..capacity
    bool leader;                   // id 0
};

// Where a block's requests go.
class IResendSink {
public:
    // Asks the camera for packets first..last (both included).
    virtual void RequestPackets(uint32_t first, uint32_t last) = 0;

protected:
    ~IResendSink() = default;
};

class CResendPlanner {
public:
    static constexpr uint64_t kNever = UINT64_MAX;

    // Starts a block: nothing seen, nothing declared; capacity is the highest payload id
    // the block's buffer can take (higher ones are never asked for).
    void Reset(const RESEND_POLICY& policy, uint32_t capacity);
    // The block's last packet id became known (leader or trailer); sets the automatic limit.
    void SetLastId(uint32_t lastId);

    // A packet id arrived for the first time (already recorded in the arrivals). True when it
    // had been declared missing: a resend that came back (or a very late packet).
    bool Arrived(uint32_t id);
    // One past the highest id seen (0 before any).
    uint32_t Next() const { return m_next; }

    // Declares the gaps that the packets since have made certain (on the packet path:
    // nothing to do unless a gap is open and far enough behind). Returns the ids declared.
    // With send false the ids are declared (and counted) without a request.
    uint32_t DeclareCertain(const BLOCK_ARRIVALS& arrivals, uint64_t nowMs, IResendSink& request,
                            bool send);
    // Whether DeclareCertain has anything to do (cheap, for the packet path).
    bool DeclarationDue() const {
        // Waits for twice the distance, so that one declaration covers several gaps that
        // can then be merged.
        return m_firstOpen != kNone && uint64_t{m_next} > m_firstOpen &&
               uint64_t{m_next} >= uint64_t{m_firstOpen} + 2 * uint64_t{m_policy.reorderDistance};
    }
    // The block's end was seen with lastId its last packet id (0 when unknown): the ids from
    // the highest seen up to lastId are a gap too.
    void EndAt(uint32_t lastId);
    // Declares every gap still open. Returns the ids declared.
    uint32_t DeclareAll(const BLOCK_ARRIVALS& arrivals, uint64_t nowMs, IResendSink& request,
                        bool send);
    // Repeats the requests that were not answered within the retry interval.
    void Retry(const BLOCK_ARRIVALS& arrivals, uint64_t nowMs, IResendSink& request);

    // Whether a gap is open and not yet declared.
    bool GapOpen() const { return m_firstOpen != kNone; }
    // When the oldest outstanding request is due for a repeat; kNever when none is.
    uint64_t RetryDueMs() const;
    // True once the block gave resends up (over the limit); stays so until Reset.
    bool GaveUp() const { return m_gaveUp; }
    // Distinct ids declared missing in this block.
    uint32_t Declared() const { return m_declared; }
    uint32_t Limit() const { return m_limit; }
    // Requests sent, first ones and repeats, since Reset.
    uint32_t RequestsSent() const { return m_requestsSent; }

private:
    static constexpr uint32_t kNone = UINT32_MAX;

    struct OUTSTANDING {
        uint32_t first;
        uint32_t last;
        uint64_t sentMs;
    };

    uint32_t NextMissing(const BLOCK_ARRIVALS& arrivals, uint32_t from, uint32_t end) const;
    uint32_t NextArrived(const BLOCK_ARRIVALS& arrivals, uint32_t from, uint32_t end) const;
    // Declares the open gaps below end; the first still open at or above end stays open.
    uint32_t DeclareBelow(const BLOCK_ARRIVALS& arrivals, uint32_t end, uint64_t nowMs,
                          IResendSink& request, bool send);
    // Asks for the missing ids of [from, end), gaps with at most mergeDistance arrived ids
    // between them as one range; returns the ids missing.
    uint32_t RequestMissing(const BLOCK_ARRIVALS& arrivals, uint32_t from, uint32_t end,
                            uint64_t nowMs, IResendSink& request, bool send,
                            uint32_t mergeDistance);

    RESEND_POLICY m_policy;
    uint32_t m_capacity = 0;  // highest payload id the buffer can take
    uint32_t m_limit = kResendLimitFloor;
    uint32_t m_next = 0;
    uint32_t m_firstOpen = kNone;  // lowest id of an open gap; below it all arrived or declared
    uint32_t m_declared = 0;
    uint32_t m_requestsSent = 0;
    bool m_gaveUp = false;
    std::vector<OUTSTANDING> m_outstanding;  // oldest first, from m_head on
    size_t m_head = 0;
};

}  // namespace svpathd
