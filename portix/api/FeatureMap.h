// One camera's features for the C feature interface: the camera's description file, fetched
// through the flat interface (its first URL, then camera memory or a file under
// GENICAM_ROOT), loaded into our node map and connected to the device's register port.
// Failures come back as a GC status with the reason in words.
//
// Owned by one feature handle; it borrows the device handle. Single-threaded: the feature
// interface serialises the calls on one handle with Lock().
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "genicam/GenApi.h"
#include "portix/api/Portix.h"

namespace portixfeature {

// A GenICam port over a device's register port. A failing read or write raises
// AccessException and keeps the flat interface's status for the caller to report.
class CDevicePort : public GenApi::IPort {
public:
    explicit CDevicePort(DEV_HANDLE device) : m_device(device) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

    // The status of the last failed transfer since ClearFailure; GC_ERR_SUCCESS when none.
    GC_ERROR Failure() const { return m_failure; }
    void ClearFailure() { m_failure = GC_ERR_SUCCESS; }

private:
    void Check(GC_ERROR status, const char* what, int64_t address);

    DEV_HANDLE m_device;
    GC_ERROR m_failure = GC_ERR_SUCCESS;
};

class CFeatureMap {
public:
    // Fetches and loads the description of device; null with status and reason on failure.
    static std::unique_ptr<CFeatureMap> Load(DEV_HANDLE device, GC_ERROR& status,
                                             std::string& error);

    DEV_HANDLE Device() const { return m_device; }
    GenApi::INodeMap& Map() const { return *m_map._Ptr(); }
    CDevicePort& Port() { return m_port; }
    std::mutex& Lock() { return m_lock; }

private:
    explicit CFeatureMap(DEV_HANDLE device) : m_device(device), m_port(device), m_map("Device") {}

    DEV_HANDLE m_device;
    CDevicePort m_port;
    GenApi::CNodeMapRef m_map;
    std::mutex m_lock;
};

}  // namespace portixfeature
