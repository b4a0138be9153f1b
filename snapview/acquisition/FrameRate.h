// Frames per second over the last 31 arrival time stamps (performance-counter ticks), and
// the pacing that lets at most one frame per minimum display interval reach the screen.
// One thread (the acquisition thread).
#pragma once

#include <cstdint>
#include <deque>

namespace snapview {

class CFrameRate {
public:
    explicit CFrameRate(uint64_t frequency) : m_frequency(frequency) {}

    // Adds an arrival; the rate over the stamps kept (0 until two distinct stamps).
    double Add(uint64_t now);
    void Clear() { m_stamps.clear(); }

private:
    uint64_t m_frequency;
    std::deque<uint64_t> m_stamps;
};

class CDisplayPacer {
public:
    // True (and remembered) when more than interval ticks passed since the last shown frame.
    bool Due(uint64_t now, uint64_t interval) {
        if (now - m_last <= interval) {
            return false;
        }
        m_last = now;
        return true;
    }
    void Reset() { m_last = 0; }

private:
    uint64_t m_last = 0;
};

}  // namespace snapview
