#include "tools/vcam/ControlPrivilege.h"

#include "gev/GvcpWire.h"

namespace vcam {

namespace {
constexpr uint32_t kAccessBits = gvcp::CCP_EXCLUSIVE | gvcp::CCP_CONTROL;
constexpr uint32_t kKnownBits = kAccessBits | gvcp::CCP_SWITCHOVER_ENABLE;
}  // namespace

bool CControlPrivilege::MayRead(const PEER& peer) const {
    return !m_hasPrimary || m_primary == peer || (m_value & gvcp::CCP_EXCLUSIVE) == 0;
}

uint16_t CControlPrivilege::Write(const PEER& peer, uint32_t value) {
    if ((value & ~kKnownBits) != 0) {
        return gvcp::GEV_STATUS_INVALID_PARAMETER;
    }
    if (m_hasPrimary && !(m_primary == peer)) {
        // Asking for monitor access beside a controlling application is fine; it changes
        // nothing. Anything else belongs to the primary application alone.
        if (value == gvcp::CCP_SWITCHOVER_ENABLE && (m_value & gvcp::CCP_EXCLUSIVE) == 0) {
            return gvcp::GEV_STATUS_SUCCESS;
        }
        return gvcp::GEV_STATUS_ACCESS_DENIED;
    }
    if ((value & kAccessBits) != 0) {
        m_hasPrimary = true;
        m_primary = peer;
        m_value = value;
        m_lastHeard = m_clock.GetTickCount();
    } else {
        // 0 gives control up; the switchover bit alone leaves a monitor behind.
        m_hasPrimary = false;
        m_primary = PEER{};
        m_value = value;
    }
    return gvcp::GEV_STATUS_SUCCESS;
}

void CControlPrivilege::Touch(const PEER& peer) {
    if (IsPrimary(peer)) {
        m_lastHeard = m_clock.GetTickCount();
    }
}

bool CControlPrivilege::Expire(uint32_t timeoutMs) {
    if (!m_hasPrimary) {
        return false;
    }
    // Unsigned difference: correct across the 32-bit wrap of the tick count.
    const uint32_t silent = m_clock.GetTickCount() - m_lastHeard;
    if (silent <= timeoutMs) {
        return false;
    }
    Release();
    return true;
}

void CControlPrivilege::Release() {
    m_hasPrimary = false;
    m_primary = PEER{};
    m_value = 0;
}

}  // namespace vcam
