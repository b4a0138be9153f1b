/*
 * Adapts the control's port calls to Portix register transfers on the handle given at
 * construction. Read and Write reduce their outcomes to S_OK or E_FAIL, so the Portix error code
 * does not reach the control.
 */
#include "snapview/nodemaps/ComPorts.h"

namespace snapview {

components::HRESULT CComPort::QueryInterface(const components::IID& iid, void** ppv) {
    if (ppv == nullptr) {
        return components::E_POINTER;
    }
    // Both identifiers yield the same pointer, and no reference is counted here.
    if (iid == components::IID_IUnknown || iid == nodescope::IID__IPort) {
        *ppv = static_cast<nodescope::_IPort*>(this);
        return components::S_OK;
    }
    *ppv = nullptr;
    return components::E_NOINTERFACE;
}

components::HRESULT CComPort::Read(uint64_t address, uint8_t* buffer, uint64_t length) {
    uint32_t size = static_cast<uint32_t>(length);
    // The length test runs before the transfer because the cast above drops high bits: 0x100000004
    // would become 4.
    if (buffer == nullptr || length > UINT32_MAX ||
        m_api.GCReadData(m_handle, address, buffer, &size) != GC_ERR_SUCCESS) {
        return components::E_FAIL;
    }
    return components::S_OK;
}

components::HRESULT CComPort::Write(uint64_t address, const uint8_t* buffer, uint64_t length) {
    uint32_t size = static_cast<uint32_t>(length);
    if (buffer == nullptr || length > UINT32_MAX ||
        m_api.GCWriteData(m_handle, address, buffer, &size) != GC_ERR_SUCCESS) {
        return components::E_FAIL;
    }
    return components::S_OK;
}

}  // namespace snapview
