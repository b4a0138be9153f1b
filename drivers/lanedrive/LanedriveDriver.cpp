/*
 * Holds the adapters in a fixed table of slots, where a slot's position is the adapter's index.
 * Adding fills the lowest empty slot, and removing empties it for reuse. Table accesses take
 * m_indexLock, but a removed adapter is destroyed after the lock is released.
 */
#include "drivers/lanedrive/LanedriveDriver.h"

namespace lanedrive {

CLanedriveDriver::CLanedriveDriver(svpathd::COPY_ROUTINE copy)
    : m_log(kServiceKey, platform::TraceCategory::Lanedrive, kLogClassLevels), m_copy(copy) {
    m_log.Reload();
    // Settled here because AddDevice passes m_copy to each adapter it builds.
    if (m_copy == nullptr) {
        m_copy = svpathd::SelectCopyRoutine(svpathd::ProcessorVendor()).routine;
    }
}

CLanedriveDriver::~CLanedriveDriver() {
    for (uint32_t index = 0; index < kLanedriveMaxAdapters; ++index) {
        RemoveDevice(index);
    }
    m_log.Print(kLogEntryExit, "Lanedrive:LDUnload: Complete\n");
}

int CLanedriveDriver::AddDevice(nic8254x::INicHardware& hardware) {
    std::lock_guard<std::mutex> guard(m_indexLock);
    for (uint32_t index = 0; index < kLanedriveMaxAdapters; ++index) {
        if (m_adapters[index]) {
            continue;
        }
        auto adapter = std::make_unique<CLanedriveAdapter>(index, hardware, m_log, m_copy);
        // Start runs before the slot is filled, so a failure destroys the adapter and leaves the
        // index free.
        if (!adapter->Start()) {
            m_log.Print(kLogErrors, "Lanedrive:LDAddDevice: %s\n", "Cannot create device object");
            return -1;
        }
        m_adapters[index] = std::move(adapter);
        return static_cast<int>(index);
    }
    m_log.Print(kLogErrors, "Lanedrive:LDAddDevice: %s\n", "Too many devices");
    return -1;
}

bool CLanedriveDriver::RemoveDevice(uint32_t index) {
    std::unique_ptr<CLanedriveAdapter> adapter;
    {
        std::lock_guard<std::mutex> guard(m_indexLock);
        if (index >= kLanedriveMaxAdapters || !m_adapters[index]) {
            return false;
        }
        adapter = std::move(m_adapters[index]);
    }
    // Teardown runs outside the lock; other callers already find the slot empty.
    adapter.reset();
    return true;
}

CLanedriveAdapter* CLanedriveDriver::Adapter(uint32_t index) {
    std::lock_guard<std::mutex> guard(m_indexLock);
    return index < kLanedriveMaxAdapters ? m_adapters[index].get() : nullptr;
}

}  // namespace lanedrive
