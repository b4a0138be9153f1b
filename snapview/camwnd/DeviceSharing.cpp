#include "snapview/camwnd/DeviceSharing.h"

namespace snapview {

void CDeviceSharing::Add(DEV_HANDLE hDevice) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_devices.insert(hDevice);
}

bool CDeviceSharing::Remove(DEV_HANDLE hDevice) {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto it = m_devices.find(hDevice);
    if (it == m_devices.end()) {
        return false;
    }
    m_devices.erase(it);
    if (m_devices.count(hDevice) != 0) {
        return false;
    }
    // Closed under the lock, so that no window can add the handle between the count and
    // the close.
    m_closer(hDevice);
    return true;
}

size_t CDeviceSharing::Holders(DEV_HANDLE hDevice) const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_devices.count(hDevice);
}

}  // namespace snapview
