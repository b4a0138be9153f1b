#include "drivers/svpathd/ResendPlanner.h"

#include <algorithm>

#include "gev/GvspBlock.h"

namespace svpathd {

namespace {

// The automatic limit for a block with ids 0..lastId: all of them (64-bit, so that the
// largest id cannot wrap).
uint32_t WholeBlockLimit(uint32_t lastId) {
    return std::max<uint32_t>(kResendLimitFloor, static_cast<uint32_t>(std::min<uint64_t>(
                                                     uint64_t{lastId} + 1, UINT32_MAX)));
}

}  // namespace

void CResendPlanner::Reset(const RESEND_POLICY& policy, uint32_t capacity) {
    m_policy = policy;
    m_capacity = capacity;
    m_limit = policy.packetLimit;
    if (m_limit == 0) {
        // Until the leader or the trailer tells the block's size, the buffer's bounds it
        // (with the leader, id 0).
        m_limit = WholeBlockLimit(capacity);
    }
    m_next = 0;
    m_firstOpen = kNone;
    m_declared = 0;
    m_requestsSent = 0;
    m_gaveUp = false;
    m_outstanding.clear();
    m_head = 0;
}

void CResendPlanner::SetLastId(uint32_t lastId) {
    if (m_policy.packetLimit == 0) {
        // All of the block's ids may be asked for: a burst that took most of a block (a receive
        // ring that overflowed for a moment) is one or two ranges, cheap to ask for, and the camera
        // still holds the block; the block's deadline ends the asking.
        m_limit = WholeBlockLimit(lastId);
    }
}

bool CResendPlanner::Arrived(uint32_t id) {
    const gvsp::PACKET_STEP step = gvsp::ComparePacketIds(m_next, id);
    if (step.order == gvsp::EPacketOrder::Late) {
        // Below every open gap, an id that has not arrived was declared.
        return m_firstOpen == kNone || id < m_firstOpen;
    }
    if (step.order == gvsp::EPacketOrder::Gap && m_firstOpen == kNone) {
        m_firstOpen = step.missing.first;
    }
    m_next = id + 1;  // ids are 24 bits wide: no wrap
    return false;
}

void CResendPlanner::EndAt(uint32_t lastId) {
    if (lastId == kNone) {
        return;
    }
    const gvsp::PACKET_RANGE tail = gvsp::MissingAtEnd(m_next, lastId);
    if (tail.count == 0) {
        return;
    }
    if (m_firstOpen == kNone) {
        m_firstOpen = tail.first;
    }
    m_next = tail.last + 1;
}

uint32_t CResendPlanner::NextMissing(const BLOCK_ARRIVALS& arrivals, uint32_t from,
                                     uint32_t end) const {
    if (from == 0 && end > 0 && !arrivals.leader) {
        return 0;
    }
    return arrivals.payload.NextMissing(std::max(from, 1u), end);
}

uint32_t CResendPlanner::NextArrived(const BLOCK_ARRIVALS& arrivals, uint32_t from,
                                     uint32_t end) const {
    if (from == 0 && end > 0 && arrivals.leader) {
        return 0;
    }
    return arrivals.payload.NextArrived(std::max(from, 1u), end);
}

uint32_t CResendPlanner::DeclareCertain(const BLOCK_ARRIVALS& arrivals, uint64_t nowMs,
                                        IResendSink& request, bool send) {
    if (!DeclarationDue()) {
        return 0;
    }
    return DeclareBelow(arrivals, m_next - m_policy.reorderDistance, nowMs, request, send);
}

uint32_t CResendPlanner::DeclareAll(const BLOCK_ARRIVALS& arrivals, uint64_t nowMs,
                                    IResendSink& request, bool send) {
    if (m_firstOpen == kNone) {
        return 0;
    }
    return DeclareBelow(arrivals, m_next, nowMs, request, send);
}

uint32_t CResendPlanner::DeclareBelow(const BLOCK_ARRIVALS& arrivals, uint32_t end, uint64_t nowMs,
                                      IResendSink& request, bool send) {
    const uint32_t from = m_firstOpen;
    // A run of missing ids that reaches end is declared whole (an arrived id ends it, as
    // the highest one seen has arrived): a burst travels as one range.
    if (end < m_next) {
        end = NextArrived(arrivals, end, m_next);
    }
    // Counted first: a declaration that passes the limit asks for nothing.
    const uint32_t missing =
        RequestMissing(arrivals, from, end, nowMs, request, false, m_policy.mergeDistance);
    m_declared += missing;
    if (!m_gaveUp && m_declared > m_limit) {
        m_gaveUp = true;
        m_outstanding.clear();
        m_head = 0;
    }
    if (send && !m_gaveUp && missing != 0) {
        RequestMissing(arrivals, from, end, nowMs, request, true, m_policy.mergeDistance);
    }
    const uint32_t open = NextMissing(arrivals, end, m_next);
    m_firstOpen = open < m_next ? open : kNone;
    return missing;
}

uint32_t CResendPlanner::RequestMissing(const BLOCK_ARRIVALS& arrivals, uint32_t from, uint32_t end,
                                        uint64_t nowMs, IResendSink& request, bool send,
                                        uint32_t mergeDistance) {
    uint32_t missing = 0;
    uint32_t id = NextMissing(arrivals, from, end);
    while (id < end) {
        const uint32_t first = id;
        uint32_t runEnd = NextArrived(arrivals, id, end);  // [id, runEnd) is missing
        missing += runEnd - id;
        // Takes in the following gaps while few arrived packets lie between.
        id = runEnd < end ? NextMissing(arrivals, runEnd, end) : end;
        while (id < end && id - runEnd <= mergeDistance) {
            runEnd = NextArrived(arrivals, id, end);
            missing += runEnd - id;
            id = runEnd < end ? NextMissing(arrivals, runEnd, end) : end;
        }
        if (send) {
            request.RequestPackets(first, runEnd - 1);
            m_outstanding.push_back({first, runEnd - 1, nowMs});
            ++m_requestsSent;
        }
    }
    return missing;
}

void CResendPlanner::Retry(const BLOCK_ARRIVALS& arrivals, uint64_t nowMs, IResendSink& request) {
    if (m_gaveUp) {
        return;
    }
    // Repeats are appended behind; only those that were due when the call began go now.
    const size_t due = m_outstanding.size();
    while (m_head < due && m_outstanding[m_head].sentMs + m_policy.retryMs <= nowMs) {
        const OUTSTANDING old = m_outstanding[m_head++];
        // Only what is missing, unmerged: a merged range asked for again would bring its
        // arrived packets once more, and at high loss nearly the whole block each time.
        RequestMissing(arrivals, old.first, old.last + 1, nowMs, request, true, 0);
    }
    if (m_head == m_outstanding.size()) {
        m_outstanding.clear();
        m_head = 0;
    } else if (m_head > 64 && m_head * 2 > m_outstanding.size()) {
        m_outstanding.erase(m_outstanding.begin(),
                            m_outstanding.begin() + static_cast<ptrdiff_t>(m_head));
        m_head = 0;
    }
}

uint64_t CResendPlanner::RetryDueMs() const {
    if (m_gaveUp || m_head == m_outstanding.size()) {
        return kNever;
    }
    return m_outstanding[m_head].sentMs + m_policy.retryMs;
}

}  // namespace svpathd
