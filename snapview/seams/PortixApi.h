// The part of the Portix flat interface that Snapview calls, behind an interface so that
// tests run the program against an in-process fake (CFakePortix) and production against the
// library (CRealPortixApi). The functions keep the flat interface's names, arguments and
// status codes. Implementations are callable from any thread; Portix wants the management
// calls (transport layer, interfaces, opening and closing devices) from one thread at a
// time, which Snapview keeps by running them all on its management worker.
#pragma once

#include <cstdint>

#include "portix/api/Portix.h"

namespace snapview {

class IPortixApi {
public:
    virtual ~IPortixApi() = default;

    virtual GC_ERROR GCInfo(TL_HANDLE hTL, int32_t cmd, int32_t* type, void* buffer,
                            uint32_t* size) = 0;
    virtual GC_ERROR TLOpen(TL_HANDLE* hTL) = 0;
    virtual GC_ERROR TLClose(TL_HANDLE hTL) = 0;
    virtual GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* count) = 0;
    virtual GC_ERROR TLGetInterfaceName(TL_HANDLE hTL, uint32_t index, char* buffer,
                                        uint32_t* size) = 0;
    virtual GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* name, IF_HANDLE* hIface) = 0;
    virtual GC_ERROR TLCloseInterface(IF_HANDLE hIface) = 0;
    virtual GC_ERROR TLGetNumDevices(IF_HANDLE hIface, uint32_t* count) = 0;
    virtual GC_ERROR TLGetDeviceName(IF_HANDLE hIface, uint32_t index, char* buffer,
                                     uint32_t* size) = 0;
    virtual GC_ERROR TLOpenDevice(IF_HANDLE hIface, const char* name, int32_t access,
                                  DEV_HANDLE* hDevice) = 0;
    virtual GC_ERROR DevGetInfo(DEV_HANDLE hDevice, int32_t cmd, int32_t* type, void* buffer,
                                uint32_t* size) = 0;
    virtual GC_ERROR DevClose(DEV_HANDLE hDevice) = 0;
    virtual GC_ERROR GCGetURL(PORT_HANDLE hPort, char* buffer, uint32_t* size, int32_t first) = 0;
    virtual GC_ERROR GCReadData(PORT_HANDLE hPort, uint64_t address, void* buffer,
                                uint32_t* size) = 0;
    virtual GC_ERROR GCWriteData(PORT_HANDLE hPort, uint64_t address, const void* buffer,
                                 uint32_t* size) = 0;
};

// Calls the Portix library.
class CRealPortixApi final : public IPortixApi {
public:
    GC_ERROR GCInfo(TL_HANDLE hTL, int32_t cmd, int32_t* type, void* buffer,
                    uint32_t* size) override;
    GC_ERROR TLOpen(TL_HANDLE* hTL) override;
    GC_ERROR TLClose(TL_HANDLE hTL) override;
    GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* count) override;
    GC_ERROR TLGetInterfaceName(TL_HANDLE hTL, uint32_t index, char* buffer,
                                uint32_t* size) override;
    GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* name, IF_HANDLE* hIface) override;
    GC_ERROR TLCloseInterface(IF_HANDLE hIface) override;
    GC_ERROR TLGetNumDevices(IF_HANDLE hIface, uint32_t* count) override;
    GC_ERROR TLGetDeviceName(IF_HANDLE hIface, uint32_t index, char* buffer,
                             uint32_t* size) override;
    GC_ERROR TLOpenDevice(IF_HANDLE hIface, const char* name, int32_t access,
                          DEV_HANDLE* hDevice) override;
    GC_ERROR DevGetInfo(DEV_HANDLE hDevice, int32_t cmd, int32_t* type, void* buffer,
                        uint32_t* size) override;
    GC_ERROR DevClose(DEV_HANDLE hDevice) override;
    GC_ERROR GCGetURL(PORT_HANDLE hPort, char* buffer, uint32_t* size, int32_t first) override;
    GC_ERROR GCReadData(PORT_HANDLE hPort, uint64_t address, void* buffer, uint32_t* size) override;
    GC_ERROR GCWriteData(PORT_HANDLE hPort, uint64_t address, const void* buffer,
                         uint32_t* size) override;
};

}  // namespace snapview
