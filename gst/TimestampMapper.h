// Buffer times from the camera's own clock: the timestamp of each frame's leader, in
// nanoseconds of the camera's clock, placed on the pipeline's running time. The first frame
// is anchored at the moment it arrived; later frames keep the camera's spacing exactly, so
// jitter of the network and of the host's scheduling does not reach the timestamps. The
// anchor moves to the arrival time again when the camera's time would place a frame in the
// future (its clock runs fast), more than maxLagNs in the past (it runs slow, or it was
// reset), or before the previous frame. Pure; one streaming thread calls it.
#pragma once

#include <cstdint>

namespace portixgst {

class CTimestampMapper {
public:
    explicit CTimestampMapper(uint64_t maxLagNs = 1000000000ull) : m_maxLagNs(maxLagNs) {}

    // The running time of a frame stamped cameraNs that arrived at running time nowNs.
    uint64_t Map(uint64_t cameraNs, uint64_t nowNs) {
        if (!m_anchored) {
            return Anchor(cameraNs, nowNs);
        }
        // offset = now - camera at the anchor; signed, as either clock may be ahead.
        const int64_t mapped = static_cast<int64_t>(cameraNs) + m_offset;
        const int64_t now = static_cast<int64_t>(nowNs);
        if (mapped > now || now - mapped > static_cast<int64_t>(m_maxLagNs) ||
            static_cast<uint64_t>(mapped) <= m_last || mapped < 0) {
            return Anchor(cameraNs, nowNs);
        }
        m_last = static_cast<uint64_t>(mapped);
        return m_last;
    }

    // How often the anchor moved after the first frame.
    uint64_t Reanchors() const { return m_reanchors; }

private:
    uint64_t Anchor(uint64_t cameraNs, uint64_t nowNs) {
        if (m_anchored) {
            ++m_reanchors;
        }
        m_anchored = true;
        const uint64_t at = nowNs > m_last || m_last == 0 ? nowNs : m_last + 1;
        m_offset = static_cast<int64_t>(at) - static_cast<int64_t>(cameraNs);
        m_last = at;
        return at;
    }

    uint64_t m_maxLagNs;
    bool m_anchored = false;
    int64_t m_offset = 0;
    uint64_t m_last = 0;
    uint64_t m_reanchors = 0;
};

// Ticks of a camera clock that counts tickFrequency per second, in nanoseconds, without
// overflow; 0 when the frequency is unknown.
inline uint64_t TicksToNs(uint64_t ticks, uint64_t tickFrequency) {
    if (tickFrequency == 0) {
        return 0;
    }
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * 1000000000u /
                                 tickFrequency);
}

}  // namespace portixgst
