// The ports through which node maps reach registers: _CCameraPort on a device handle and
// _GrabberPort on the transport-layer handle, each turning the node map's reads and writes
// into GCReadData and GCWriteData and a failure into a GenICam AccessException with the
// system's texts. A port holds its handle and never owns it. Any thread (Portix serialises
// the register accesses).
#pragma once

#include "genicam/GCException.h"
#include "genicam/Interfaces.h"
#include "snapview/seams/PortixApi.h"

namespace snapview {

class CFlatPort : public GenApi::IPort {
public:
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* pBuffer, int64_t Address, int64_t Length) override;
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override;
    void* Handle() const { return m_handle; }

protected:
    struct PORT_TEXTS {
        const char* readFailure;
        unsigned readLine;
        const char* writeFailure;
        unsigned writeLine;
    };
    CFlatPort(IPortixApi& api, void* handle, const PORT_TEXTS& texts)
        : m_api(api), m_handle(handle), m_texts(texts) {}

private:
    IPortixApi& m_api;
    void* m_handle;
    PORT_TEXTS m_texts;
};

class _CCameraPort final : public CFlatPort {
public:
    _CCameraPort(IPortixApi& api, DEV_HANDLE hDevice);
};

class _GrabberPort final : public CFlatPort {
public:
    _GrabberPort(IPortixApi& api, TL_HANDLE hTL);
};

}  // namespace snapview
