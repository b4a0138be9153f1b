/*
 * Connects the IPortixApi interface to the Portix library by forwarding each method of
 * CRealPortixApi to one free function and returning what that function gives back. The class has
 * no fields and adds no checks, retries or locks, so argument validity, handle lifetimes and the
 * order of calls rest with the caller. Arguments pass through unchanged except in CreateEvent,
 * which converts its bool and adds a fixed second argument.
 */
#include "snapview/seams/PortixApi.h"

namespace snapview {

GC_ERROR CRealPortixApi::GCInfo(TL_HANDLE hTL, int32_t cmd, int32_t* type, void* buffer,
                                uint32_t* size) {
    // The leading :: picks the library's global function. Without it the name would resolve to
    // this member, which takes the same arguments, and the call would recurse without end. The
    // same holds for the other forwarders that share their name with the library function.
    return ::GCInfo(hTL, cmd, type, buffer, size);
}
GC_ERROR CRealPortixApi::TLOpen(TL_HANDLE* hTL) {
    return ::TLOpen(hTL);
}
GC_ERROR CRealPortixApi::TLClose(TL_HANDLE hTL) {
    // The handle is passed by value, so the caller's variable still holds the old value after the
    // close and must not be used again. The other close calls work the same way.
    return ::TLClose(hTL);
}
GC_ERROR CRealPortixApi::TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* count) {
    return ::TLGetNumInterfaces(hTL, count);
}
GC_ERROR CRealPortixApi::TLGetInterfaceName(TL_HANDLE hTL, uint32_t index, char* buffer,
                                            uint32_t* size) {
    // size is handed on as a pointer to the caller's own variable, which the library can change. A
    // loop over several indexes should therefore set it again before each call.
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
    // The data is const but size is not, so the caller's count can differ after the call.
    return ::GCWriteData(hPort, address, buffer, size);
}

GC_ERROR CRealPortixApi::DevCreateDataStream(DEV_HANDLE hDevice, int32_t index,
                                             DS_HANDLE* hStream) {
    return ::DevCreateDataStream(hDevice, index, hStream);
}
GC_ERROR CRealPortixApi::DSAnnounceBuffer(DS_HANDLE hStream, void* buffer, uint32_t size,
                                          void* userPointer, BUFFER_ID* id) {
    // This layer neither copies buffer nor keeps it. The memory stays the caller's to manage and
    // has to outlive the library's use of it.
    return ::DSAnnounceBuffer(hStream, buffer, size, userPointer, id);
}
GC_ERROR CRealPortixApi::DSRevokeBuffer(DS_HANDLE hStream, BUFFER_ID id, void** buffer,
                                        void** userPointer) {
    return ::DSRevokeBuffer(hStream, id, buffer, userPointer);
}
GC_ERROR CRealPortixApi::DSQueueBuffer(DS_HANDLE hStream, BUFFER_ID id) {
    return ::DSQueueBuffer(hStream, id);
}
GC_ERROR CRealPortixApi::DSStartAcquisition(DS_HANDLE hStream, int32_t flags, uint64_t count) {
    return ::DSStartAcquisition(hStream, flags, count);
}
GC_ERROR CRealPortixApi::DSStopAcquisition(DS_HANDLE hStream, int32_t flags) {
    return ::DSStopAcquisition(hStream, flags);
}
GC_ERROR CRealPortixApi::DSGetStreamInfo(DS_HANDLE hStream, int32_t cmd, int32_t* type,
                                         void* buffer, uint32_t* size) {
    return ::DSGetStreamInfo(hStream, cmd, type, buffer, size);
}
GC_ERROR CRealPortixApi::DSGetBufferInfo(DS_HANDLE hStream, BUFFER_ID id, int32_t cmd,
                                         int32_t* type, void* buffer, uint32_t* size) {
    return ::DSGetBufferInfo(hStream, id, cmd, type, buffer, size);
}
GC_ERROR CRealPortixApi::DSClose(DS_HANDLE hStream) {
    return ::DSClose(hStream);
}
GC_ERROR CRealPortixApi::GCRegisterEvent(EVENTSRC_HANDLE hEmitter, int32_t kind,
                                         USER_EVENT_HANDLE userEvent, EVENT_HANDLE* hEvent) {
    return ::GCRegisterEvent(hEmitter, kind, userEvent, hEvent);
}
GC_ERROR CRealPortixApi::GCUnregisterEvent(EVENT_HANDLE hEvent, int32_t kind) {
    return ::GCUnregisterEvent(hEvent, kind);
}
GC_ERROR CRealPortixApi::GCGetEventData(EVENT_HANDLE hEvent, void* buffer, uint32_t* size) {
    return ::GCGetEventData(hEvent, buffer, size);
}
USER_EVENT_HANDLE CRealPortixApi::CreateEvent(bool manualReset) {
    // The library takes an int here, so true becomes 1 and false becomes 0. The second argument is
    // fixed at 0 and cannot be chosen through the interface.
    return ::Portix_CreateEvent(manualReset ? 1 : 0, 0);
}
void CRealPortixApi::CloseEvent(USER_EVENT_HANDLE event) {
    ::Portix_CloseEvent(event);
}
GC_ERROR CRealPortixApi::WaitEvent(USER_EVENT_HANDLE event, uint32_t timeoutMs) {
    // The timeout is handed on in full, so the calling thread can block here for up to timeoutMs.
    return ::Portix_WaitEvent(event, timeoutMs);
}

}  // namespace snapview
