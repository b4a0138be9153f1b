// The port objects handed to the Nodescope control: CameraPort on a device handle and
// GrabberPort on the transport-layer handle, each offering the control's _IPort interface
// over GCReadData and GCWriteData (a failed transfer answers E_FAIL). They are members of
// their owner (camera window, grabber configuration) and live exactly as long: Release does
// not end them. UI thread (the control calls them there).
#pragma once

#include "nodescope/Nodescope.h"
#include "snapview/seams/PortixApi.h"

namespace snapview {

class CComPort : public nodescope::_IPort {
public:
    components::HRESULT QueryInterface(const components::IID& iid, void** ppv) override;
    void Release() override {}
    components::HRESULT Read(uint64_t address, uint8_t* buffer, uint64_t length) override;
    components::HRESULT Write(uint64_t address, const uint8_t* buffer, uint64_t length) override;

protected:
    CComPort(IPortixApi& api, void* handle) : m_api(api), m_handle(handle) {}

private:
    IPortixApi& m_api;
    void* m_handle;
};

class CameraPort final : public CComPort {
public:
    CameraPort(IPortixApi& api, DEV_HANDLE hDevice) : CComPort(api, hDevice) {}
};

class GrabberPort final : public CComPort {
public:
    GrabberPort(IPortixApi& api, TL_HANDLE hTL) : CComPort(api, hTL) {}
};

}  // namespace snapview
