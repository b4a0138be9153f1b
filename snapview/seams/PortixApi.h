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

// The handle types set the order of calls: TLOpen fills a TL_HANDLE, TLOpenInterface uses it to
// fill an IF_HANDLE, TLOpenDevice goes from there to a DEV_HANDLE, and DevCreateDataStream from
// there to a DS_HANDLE. Each of these four has its own close method. Results come back through
// pointer arguments beside the GC_ERROR, so check the status before reading them. The methods are
// pure virtual, so adding one means implementing it in every concrete class.
class IPortixApi {
public:
    // Virtual so that deleting an implementation through an IPortixApi pointer runs the derived
    // destructor.
    virtual ~IPortixApi() = default;

    // DevGetInfo, DSGetStreamInfo and DSGetBufferInfo share this shape: cmd, then type, buffer and
    // size as pointers. Because buffer is a void*, the compiler cannot tell whether it suits cmd,
    // and the caller has to match the two.
    virtual GC_ERROR GCInfo(TL_HANDLE hTL, int32_t cmd, int32_t* type, void* buffer,
                            uint32_t* size) = 0;
    virtual GC_ERROR TLOpen(TL_HANDLE* hTL) = 0;
    virtual GC_ERROR TLClose(TL_HANDLE hTL) = 0;
    // Enumeration takes three steps: get the count, fetch a name by index with TLGetInterfaceName,
    // then pass that name to TLOpenInterface. Devices follow the same pattern one level down, with
    // TLGetNumDevices, TLGetDeviceName and TLOpenDevice.
    virtual GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* count) = 0;
    virtual GC_ERROR TLGetInterfaceName(TL_HANDLE hTL, uint32_t index, char* buffer,
                                        uint32_t* size) = 0;
    virtual GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* name, IF_HANDLE* hIface) = 0;
    virtual GC_ERROR TLCloseInterface(IF_HANDLE hIface) = 0;
    virtual GC_ERROR TLGetNumDevices(IF_HANDLE hIface, uint32_t* count) = 0;
    virtual GC_ERROR TLGetDeviceName(IF_HANDLE hIface, uint32_t index, char* buffer,
                                     uint32_t* size) = 0;
    // Opens by name, not by the index used in the enumeration. access is a plain int32_t, so the
    // compiler accepts any integer for it.
    virtual GC_ERROR TLOpenDevice(IF_HANDLE hIface, const char* name, int32_t access,
                                  DEV_HANDLE* hDevice) = 0;
    virtual GC_ERROR DevGetInfo(DEV_HANDLE hDevice, int32_t cmd, int32_t* type, void* buffer,
                                uint32_t* size) = 0;
    virtual GC_ERROR DevClose(DEV_HANDLE hDevice) = 0;
    // No method of this interface fills a PORT_HANDLE, nor the EVENTSRC_HANDLE that
    // GCRegisterEvent takes. Whether another handle kind can be passed for them is settled by
    // Portix's own type definitions.
    virtual GC_ERROR GCGetURL(PORT_HANDLE hPort, char* buffer, uint32_t* size, int32_t first) = 0;
    virtual GC_ERROR GCReadData(PORT_HANDLE hPort, uint64_t address, void* buffer,
                                uint32_t* size) = 0;
    virtual GC_ERROR GCWriteData(PORT_HANDLE hPort, uint64_t address, const void* buffer,
                                 uint32_t* size) = 0;
    // Data streams, events and the client's event objects.
    virtual GC_ERROR DevCreateDataStream(DEV_HANDLE hDevice, int32_t index, DS_HANDLE* hStream) = 0;
    // size is passed by value here, unlike in the info and read calls. The BUFFER_ID written to id
    // is what DSQueueBuffer, DSGetBufferInfo and DSRevokeBuffer take later, each together with the
    // stream handle, so keep the two side by side.
    virtual GC_ERROR DSAnnounceBuffer(DS_HANDLE hStream, void* buffer, uint32_t size,
                                      void* userPointer, BUFFER_ID* id) = 0;
    // buffer and userPointer are outputs here, one pointer level deeper than the arguments of the
    // same names in DSAnnounceBuffer.
    virtual GC_ERROR DSRevokeBuffer(DS_HANDLE hStream, BUFFER_ID id, void** buffer,
                                    void** userPointer) = 0;
    virtual GC_ERROR DSQueueBuffer(DS_HANDLE hStream, BUFFER_ID id) = 0;
    // flags comes before count, and both are integers that convert silently, so swapping them
    // still compiles.
    virtual GC_ERROR DSStartAcquisition(DS_HANDLE hStream, int32_t flags, uint64_t count) = 0;
    virtual GC_ERROR DSStopAcquisition(DS_HANDLE hStream, int32_t flags) = 0;
    virtual GC_ERROR DSGetStreamInfo(DS_HANDLE hStream, int32_t cmd, int32_t* type, void* buffer,
                                     uint32_t* size) = 0;
    virtual GC_ERROR DSGetBufferInfo(DS_HANDLE hStream, BUFFER_ID id, int32_t cmd, int32_t* type,
                                     void* buffer, uint32_t* size) = 0;
    virtual GC_ERROR DSClose(DS_HANDLE hStream) = 0;
    // Two event handles are in play. userEvent goes in and is the kind that CreateEvent returns
    // and that WaitEvent and CloseEvent take. hEvent comes out and is the kind that GCGetEventData
    // and GCUnregisterEvent take.
    virtual GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEmitter, int32_t kind,
                                     USER_EVENT_HANDLE userEvent, EVENT_HANDLE* hEvent) = 0;
    // kind is passed again beside the handle, so the caller has to remember which kind it
    // registered.
    virtual GC_ERROR GCUnregisterEvent(EVENT_HANDLE hEvent, int32_t kind) = 0;
    virtual GC_ERROR GCGetEventData(EVENT_HANDLE hEvent, void* buffer, uint32_t* size) = 0;
    // Returns the handle itself instead of a GC_ERROR, so a caller gets no status code to test
    // here.
    virtual USER_EVENT_HANDLE CreateEvent(bool manualReset) = 0;
    virtual void CloseEvent(USER_EVENT_HANDLE event) = 0;
    // GC_ERR_SUCCESS when the event is set within timeoutMs, else GC_ERR_TIMEOUT.
    virtual GC_ERROR WaitEvent(USER_EVENT_HANDLE event, uint32_t timeoutMs) = 0;
};

// Calls the Portix library.
class CRealPortixApi final : public IPortixApi {
public:
    // override makes the compiler reject a declaration here that no longer matches IPortixApi, so
    // a changed signature has to be changed in both classes and in the definition.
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
    GC_ERROR DevCreateDataStream(DEV_HANDLE hDevice, int32_t index, DS_HANDLE* hStream) override;
    GC_ERROR DSAnnounceBuffer(DS_HANDLE hStream, void* buffer, uint32_t size, void* userPointer,
                              BUFFER_ID* id) override;
    GC_ERROR DSRevokeBuffer(DS_HANDLE hStream, BUFFER_ID id, void** buffer,
                            void** userPointer) override;
    GC_ERROR DSQueueBuffer(DS_HANDLE hStream, BUFFER_ID id) override;
    GC_ERROR DSStartAcquisition(DS_HANDLE hStream, int32_t flags, uint64_t count) override;
    GC_ERROR DSStopAcquisition(DS_HANDLE hStream, int32_t flags) override;
    GC_ERROR DSGetStreamInfo(DS_HANDLE hStream, int32_t cmd, int32_t* type, void* buffer,
                             uint32_t* size) override;
    GC_ERROR DSGetBufferInfo(DS_HANDLE hStream, BUFFER_ID id, int32_t cmd, int32_t* type,
                             void* buffer, uint32_t* size) override;
    GC_ERROR DSClose(DS_HANDLE hStream) override;
    GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEmitter, int32_t kind, USER_EVENT_HANDLE userEvent,
                             EVENT_HANDLE* hEvent) override;
    GC_ERROR GCUnregisterEvent(EVENT_HANDLE hEvent, int32_t kind) override;
    GC_ERROR GCGetEventData(EVENT_HANDLE hEvent, void* buffer, uint32_t* size) override;
    USER_EVENT_HANDLE CreateEvent(bool manualReset) override;
    void CloseEvent(USER_EVENT_HANDLE event) override;
    GC_ERROR WaitEvent(USER_EVENT_HANDLE event, uint32_t timeoutMs) override;
};

}  // namespace snapview
