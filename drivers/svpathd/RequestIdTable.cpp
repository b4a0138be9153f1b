#include "drivers/svpathd/RequestIdTable.h"

#include <new>

namespace svpathd {

uint16_t CRequestIdTable::Next(uint32_t cameraAddress) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_counters.find(cameraAddress);
    if (it == m_counters.end()) {
        try {
            m_counters.emplace(cameraAddress, uint16_t{1});
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return 1;
    }
    if (++it->second == 0) {
        it->second = 1;
    }
    return it->second;
}

}  // namespace svpathd
