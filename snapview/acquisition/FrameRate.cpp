/*
 * Computes a frame rate over a sliding window of arrival times.
 */
#include "snapview/acquisition/FrameRate.h"

namespace snapview {

double CFrameRate::Add(uint64_t now) {
    // Trimming to 30 before adding leaves at most 31 stamps, which span 30 intervals.
    while (m_stamps.size() > 30) {
        m_stamps.pop_front();
    }
    m_stamps.push_back(now);
    const uint64_t oldest = m_stamps.front();
    if (now <= oldest) {
        return 0.0;
    }
    // Stamps 0, 40 and 80 at frequency 1000 give 1000 * 2 / 80 = 25.
    return static_cast<double>(m_frequency) * static_cast<double>(m_stamps.size() - 1) /
           static_cast<double>(now - oldest);
}

}  // namespace snapview
