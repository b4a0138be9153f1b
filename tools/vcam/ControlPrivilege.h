// Who controls the camera: the control channel privilege register (CCP) with exclusive,
// control and monitor access, the primary application's address, and the heartbeat that
// keeps control alive. Control is lost when no command has come from the primary
// application for longer than the heartbeat timeout; time comes from the injectable clock so
// tests can expire it without waiting.
//
// Owned by CCameraDevice, which serialises every call.
#pragma once

#include <cstdint>

#include "platform/Clock.h"

namespace vcam {

// A UDP endpoint in host byte order.
struct PEER {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool operator==(const PEER&) const = default;
};

class CControlPrivilege {
public:
    explicit CControlPrivilege(platform::IClock& clock) : m_clock(clock) {}

    // The CCP register as read.
    uint32_t Value() const { return m_value; }
    bool HasPrimary() const { return m_hasPrimary; }
    const PEER& Primary() const { return m_primary; }
    bool IsPrimary(const PEER& peer) const { return m_hasPrimary && m_primary == peer; }
    // Everybody may read unless another application holds exclusive access.
    bool MayRead(const PEER& peer) const;
    // Only the primary application writes (besides CCP itself).
    bool MayWrite(const PEER& peer) const { return IsPrimary(peer); }

    // A write of the CCP register by peer; returns the GigE Vision status.
    uint16_t Write(const PEER& peer, uint32_t value);

    // A command arrived from peer: restarts the heartbeat if peer is the primary.
    void Touch(const PEER& peer);

    // Drops control when the primary has been silent for more than timeoutMs. True when
    // control was dropped by this call.
    bool Expire(uint32_t timeoutMs);

    void Release();

private:
    platform::IClock& m_clock;
    uint32_t m_value = 0;
    bool m_hasPrimary = false;
    PEER m_primary;
    uint32_t m_lastHeard = 0;  // tick count of the primary's last command
};

}  // namespace vcam
