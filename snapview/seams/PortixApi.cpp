#include "snapview/seams/PortixApi.h"

namespace snapview {

GC_ERROR CRealPortixApi::GCInfo(TL_HANDLE hTL, int32_t cmd, int32_t* type, void* buffer,
                                uint32_t* size) {
    return ::GCInfo(hTL, cmd, type, buffer, size);
}
GC_ERROR CRealPortixApi::TLOpen(TL_HANDLE* hTL) {
    return ::TLOpen(hTL);
}
GC_ERROR CRealPortixApi::TLClose(TL_HANDLE hTL) {
    return ::TLClose(hTL);
}
GC_ERROR CRealPortixApi::TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* count) {
    return ::TLGetNumInterfaces(hTL, count);
}
GC_ERROR CRealPortixApi::TLGetInterfaceName(TL_HANDLE hTL, uint32_t index, char* buffer,
                                            uint32_t* size) {
    return ::TLGetInterfaceName(hTL, index, buffer, size);
}
GC_ERROR CRealPortixApi::TLOpenInterface(TL_HANDLE hTL, const char* name, IF_HANDLE* hIface) {
    return ::TLOpenInterface(hTL, name, hIface);
}
GC_ERROR CRealPortixApi::TLCloseInterface(IF_HANDLE hIface) {
    return ::TLCloseInterface(hIface);
}
GC_ERROR CRealPortixApi::TLGetNumDevices(IF_HANDLE hIface, uint32_t* count) {
    return ::TLGetNumDevices(hIface, count);
}
GC_ERROR CRealPortixApi::TLGetDeviceName(IF_HANDLE hIface, uint32_t index, char* buffer,
                                         uint32_t* size) {
    return ::TLGetDeviceName(hIface, index, buffer, size);
}
GC_ERROR CRealPortixApi::TLOpenDevice(IF_HANDLE hIface, const char* name, int32_t access,
                                      DEV_HANDLE* hDevice) {
    return ::TLOpenDevice(hIface, name, access, hDevice);
}
GC_ERROR CRealPortixApi::DevGetInfo(DEV_HANDLE hDevice, int32_t cmd, int32_t* type, void* buffer,
                                    uint32_t* size) {
    return ::DevGetInfo(hDevice, cmd, type, buffer, size);
}
GC_ERROR CRealPortixApi::DevClose(DEV_HANDLE hDevice) {
    return ::DevClose(hDevice);
}
GC_ERROR CRealPortixApi::GCGetURL(PORT_HANDLE hPort, char* buffer, uint32_t* size, int32_t first) {
    return ::GCGetURL(hPort, buffer, size, first);
}
GC_ERROR CRealPortixApi::GCReadData(PORT_HANDLE hPort, uint64_t address, void* buffer,
                                    uint32_t* size) {
    return ::GCReadData(hPort, address, buffer, size);
}
GC_ERROR CRealPortixApi::GCWriteData(PORT_HANDLE hPort, uint64_t address, const void* buffer,
                                     uint32_t* size) {
    return ::GCWriteData(hPort, address, buffer, size);
}

}  // namespace snapview
