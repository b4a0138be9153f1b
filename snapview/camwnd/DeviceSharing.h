// The devices that camera windows share: a multiset of device handles under one lock. Every
// camera window adds its handle when it is built and removes it when it ends; the device is
// closed (through the closer, which runs DevClose on the management worker) only when the
// last holder removes it. Any thread.
#pragma once

#include <functional>
#include <mutex>
#include <set>

#include "snapview/seams/PortixApi.h"

namespace snapview {

class CDeviceSharing {
public:
    explicit CDeviceSharing(std::function<void(DEV_HANDLE)> closer) : m_closer(std::move(closer)) {}

    void Add(DEV_HANDLE hDevice);
    // True when this was the last holder and the device was closed.
    bool Remove(DEV_HANDLE hDevice);
    size_t Holders(DEV_HANDLE hDevice) const;

private:
    mutable std::mutex m_lock;
    std::multiset<DEV_HANDLE> m_devices;
    std::function<void(DEV_HANDLE)> m_closer;
};

}  // namespace snapview
