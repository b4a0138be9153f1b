// The Lanedrive driver as one object: the driver-wide state (LogMask, the copy routine,
// the choice of adapter indices 0 to 9) and one CLanedriveAdapter per adapter added.
// Adding an adapter is what plug and play does for each device found: the lowest free
// index is chosen, the control device "\\.\Lanedrive<n>" is published and the interrupt
// connected; the adapter is programmed only by its first LD_CONFIG_ADAPTER.
//
// Owned by whoever loads the driver (LoadLanedrive for the process, or a test). Thread-
// safe; the index lock is a leaf.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "drivers/lanedrive/LanedriveAdapter.h"

namespace lanedrive {

class CLanedriveDriver {
public:
    // Reads LogMask and chooses the copy routine for this processor; copy replaces the
    // choice (tests, benchmarks).
    explicit CLanedriveDriver(svpathd::COPY_ROUTINE copy = nullptr);
    // Removes every adapter (their requests complete as cancelled).
    ~CLanedriveDriver();
    CLanedriveDriver(const CLanedriveDriver&) = delete;
    CLanedriveDriver& operator=(const CLanedriveDriver&) = delete;

    // The index of the new adapter, or -1 ("Too many devices", or its device name is
    // taken). hardware must outlive the adapter.
    int AddDevice(nic8254x::INicHardware& hardware);
    // Removes the adapter (plug-and-play remove); false when there is none at index.
    bool RemoveDevice(uint32_t index);
    // The adapter at index, or null; valid until it is removed.
    CLanedriveAdapter* Adapter(uint32_t index);
    const platform::kernel::CDebugLog& Log() const { return m_log; }

private:
    platform::kernel::CDebugLog m_log;
    svpathd::COPY_ROUTINE m_copy;
    std::mutex m_indexLock;  // guards m_adapters
    std::array<std::unique_ptr<CLanedriveAdapter>, kLanedriveMaxAdapters> m_adapters;
};

}  // namespace lanedrive
