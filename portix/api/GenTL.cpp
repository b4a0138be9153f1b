// The exported flat interface: system, interface, device, port, data-stream and event
// functions. Each checks its handles against the handle table, then passes through the legacy
// layer or to the objects; every failure is traced under "GenICam::Client::" + its name.
#include <arpa/inet.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gev/GvcpWire.h"
#include "gev/MacText.h"
#include "platform/Adapters.h"
#include "platform/Trace.h"
#include "portix/api/CustomFeatures.h"
#include "portix/api/EventObject.h"
#include "portix/api/HandleTable.h"
#include "portix/api/InfoResult.h"
#include "portix/api/OldGenTL.h"
#include "portix/api/Portix.h"
#include "portix/device/Device.h"
#include "portix/device/ImageStream.h"
#include "portix/errors/Status.h"
#include "portix/protocol/GvcpCommands.h"
#include "portix/system/TLC.h"

namespace {

using handles::Kind;

// The prefix is joined at compile time, so only a string literal works as name.
#define FN(name) "GenICam::Client::" name

// The record behind an interface handle.
struct IF_RECORD {
    // Borrowed. TLClose does not visit the interface records, so one can outlive its transport
    // layer; AsInterface therefore tests this pointer at each use.
    CTLC* tl;
    // A copy, so the client's string need not outlive TLOpenInterface.
    std::string name;
};

constexpr size_t kPathLimit = 259;
constexpr size_t kIdentityLimit = 255;

// A handle counts only if the table knows it as a transport layer and it is also the current one.
// Null otherwise, so one test covers wrong, closed and replaced handles.
CTLC* AsTL(void* handle) {
    return handles::Is(handle, Kind::TransportLayer) && handle == CurrentTLC()
               ? static_cast<CTLC*>(handle)
               : nullptr;
}

// The interface record, when both it and its transport layer are live.
IF_RECORD* AsInterface(void* handle) {
    // The table is asked before the record is touched; a closed handle points at freed memory.
    if (!handles::Is(handle, Kind::Interface)) {
        return nullptr;
    }
    IF_RECORD* record = static_cast<IF_RECORD*>(handle);
    // After TLClose the interface handle reads as dead here, yet TLCloseInterface can still free
    // its record.
    return AsTL(record->tl) != nullptr ? record : nullptr;
}

// Two tests in a row: the table must list the handle as a device, and CheckCDevice must accept it.
// The second is not reached for a handle the table does not know.
CDevice* AsDevice(void* handle) {
    return handles::Is(handle, Kind::Device) ? CDevice::CheckCDevice(handle) : nullptr;
}

CImageStream* AsStream(void* handle) {
    // The handle is a bare void*, so the kind kept in the table is all that makes this cast valid.
    return handles::Is(handle, Kind::Stream) ? static_cast<CImageStream*>(handle) : nullptr;
}

_CVEvent* AsEvent(void* handle) {
    return handles::Is(handle, Kind::Event) ? static_cast<_CVEvent*>(handle) : nullptr;
}

// The client's event object behind a handle from Portix_CreateEvent, held for the call.
std::shared_ptr<platform::CEvent> AsUserEvent(void* handle) {
    // Shares ownership instead of lending a pointer: Portix_CloseEvent on another thread cannot
    // free the event while a wait on it is running.
    return std::static_pointer_cast<platform::CEvent>(handles::Share(handle, Kind::UserEvent));
}

// A port function's checks, shared by reads and writes: the transport layer's port takes a
// 32-bit address (a larger one is refused, never cut), a device's port goes to the device.
template <typename OnTransportLayer, typename OnDevice>
GC_ERROR DispatchPort(void* hPort, uint64_t address, const uint32_t* size, const char* function,
                      OnTransportLayer onTransportLayer, OnDevice onDevice) {
    // The size is examined before the handle, but a null handle still wins the status: null with
    // null gives GC_ERR_INVALID_HANDLE, while any other handle gives GC_ERR_INVALID_PARAMETER.
    if (size == nullptr) {
        return TRACE_RETURN(hPort == nullptr ? GC_ERR_INVALID_HANDLE : GC_ERR_INVALID_PARAMETER,
                            function);
    }
    if (CTLC* tl = AsTL(hPort)) {
        // Cut to 32 bits, 0x100000000 would turn into address 0 and hit the wrong register.
        if (address > 0xFFFFFFFFull) {
            return TRACE_RETURN(GC_ERR_INVALID_ADDRESS, function);
        }
        // The callee works with int pointers. Going through uint32_t keeps the bits, so 0xFFFFFFFF
        // arrives as -1. Both variables are local: what the callee writes back to them does not
        // reach the client.
        int a = static_cast<int>(static_cast<uint32_t>(address));
        int s = static_cast<int>(*size);
        return onTransportLayer(*tl, &a, &s);
    }
    // No 32-bit limit on this branch: the address goes to the device's functions as it came.
    if (CDevice* device = AsDevice(hPort)) {
        return onDevice(device);
    }
    return TRACE_RETURN(GC_ERR_INVALID_HANDLE, function);
}

// What action returns for the client's event behind handle; GC_ERR_INVALID_HANDLE when the
// handle is not live.
template <typename Action>
GC_ERROR OnUserEvent(void* handle, Action action) {
    // Keeps the event alive until action has returned, which matters for a wait that may last
    // long.
    const std::shared_ptr<platform::CEvent> live = AsUserEvent(handle);
    return live != nullptr ? action(*live) : GC_ERR_INVALID_HANDLE;
}

// A device info item (text and address items) as the camera's discovery answer gives it.
GC_ERROR DeviceInfoFromRecord(const gvcp::DISCOVERY_ACK& ack, int32_t cmd, int32_t* type,
                              void* buffer, uint32_t* size) {
    const uint32_t ip = htonl(ack.currentIp.Get());  // network order, as the bytes go out
    uint8_t mac[6];
    ack.GetMac(mac);
    switch (cmd) {
        case DEVICE_INFO_VERSION:
            // The text fields of the answer have fixed sizes, and sizeof keeps the reading inside
            // the field even if no zero byte ends it.
            return infoparam::BoundedString(ack.deviceVersion, sizeof(ack.deviceVersion), type,
                                            buffer, size);
        case DEVICE_INFO_VENDOR:
            return infoparam::BoundedString(ack.manufacturerName, sizeof(ack.manufacturerName),
                                            type, buffer, size);
        case DEVICE_INFO_MODEL:
            return infoparam::BoundedString(ack.modelName, sizeof(ack.modelName), type, buffer,
                                            size);
        case DEVICE_INFO_TLTYPE:
            return infoparam::String("GigEVision", type, buffer, size);
        case DEVICE_INFO_IP:
            return infoparam::Answer(infoparam::kTypeUnsigned, &ip, 4, type, buffer, size);
        case DEVICE_INFO_IP_TEXT: {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &ip, text, sizeof(text));
            return infoparam::String(text, type, buffer, size);
        }
        case DEVICE_INFO_MAC_PTR: {
            // The address must stay valid after the call, when no device is open any more:
            // it points at the calling thread's copy, valid until its next such query.
            thread_local uint8_t t_mac[6];
            std::memcpy(t_mac, mac, sizeof(t_mac));
            return infoparam::Pointer(t_mac, type, buffer, size);
        }
        // Stands for DEVICE_INFO_MAC_TEXT: TLGetDeviceInfo passes only the items it lists, and
        // this is the one without a case above. An item added to that list needs a case here, or
        // it would be answered with the MAC.
        default:
            return infoparam::String(ethframe::FormatMac(mac).c_str(), type, buffer, size);
    }
}

std::string LibraryPath() {
    Dl_info info{};
    // Asks the dynamic loader which file holds the code of GCInfo, a function of this library, and
    // so finds the library itself rather than the program that loaded it.
    if (dladdr(reinterpret_cast<void*>(&GCInfo), &info) != 0 && info.dli_fname != nullptr) {
        return info.dli_fname;
    }
    // The loader knew no file; the caller then reports an empty path, not an error.
    return "";
}

// The adapter of an interface: the one whose system name is the interface name, or else the
// one a bus name ("Filter\" + description) stands for.
bool FindInterfaceAdapter(const std::string& name, platform::ADAPTER_INFO& found) {
    // One snapshot serves both passes, so they judge the same set of adapters.
    const std::vector<platform::ADAPTER_INFO> adapters = platform::Adapters().List();
    for (const platform::ADAPTER_INFO& adapter : adapters) {
        // The exact system name is looked for among all adapters first; a matching description is
        // considered only when no name fits.
        if (adapter.name == name) {
            found = adapter;
            return true;
        }
    }
    const size_t slash = name.find('\\');
    if (slash == std::string::npos) {
        return false;
    }
    // Takes what follows the first backslash; the part before it is not examined.
    const std::string description = name.substr(slash + 1);
    for (const platform::ADAPTER_INFO& adapter : adapters) {
        // Compares only the part of the description before " - ": "Ethernet A - Port 1" matches
        // the interface name "Filter\Ethernet A". Without that separator, find gives npos and the
        // whole description is compared. If two adapters share the text, the first in the list
        // wins.
        if (adapter.description.substr(0, adapter.description.find(" - ")) == description) {
            found = adapter;
            return true;
        }
    }
    return false;
}

// TLOpenDevice's access, as the camera's control channel privilege register holds it.
uint32_t PrivilegeOfAccess(int32_t access) {
    // The result is in host order; TLOpenDevice converts it for the register. An access without a
    // case gives all bits set. DEVICE_ACCESS_NONE is such a one, but TLOpenDevice returns before
    // it asks for it.
    switch (access) {
        case DEVICE_ACCESS_UNKNOWN:
            return 0;
        case DEVICE_ACCESS_READONLY:
            return 4;
        case DEVICE_ACCESS_CONTROL:
            return 2;
        case DEVICE_ACCESS_EXCLUSIVE:
            return 1;
        default:
            return 0xFFFFFFFFu;
    }
}

uint32_t AccessOfPrivilege(uint32_t privilege) {
    // Matches whole values, not single bits: 3 is answered with DEVICE_ACCESS_UNKNOWN. It is not
    // the exact inverse of PrivilegeOfAccess, because 0 reads back as DEVICE_ACCESS_NONE although
    // it is written for DEVICE_ACCESS_UNKNOWN.
    switch (privilege) {
        case 0:
            return DEVICE_ACCESS_NONE;
        case 1:
            return DEVICE_ACCESS_EXCLUSIVE;
        case 2:
            return DEVICE_ACCESS_CONTROL;
        case 4:
            return DEVICE_ACCESS_READONLY;
        default:
            return DEVICE_ACCESS_UNKNOWN;
    }
}

// The streams a device has handed out or may hand out.
std::vector<const void*> SourcesOf(CDevice* device) {
    // The device comes first, since events can be registered on it as well as on its streams.
    // DevClose needs the list while the device still exists.
    std::vector<const void*> sources{device};
    // The streams are asked for only on a valid device; otherwise the list holds the device alone.
    if (device->IsValid() != 0) {
        for (uint32_t i = 0; i < device->GetNumDataStreams(); ++i) {
            sources.push_back(device->GetImageStream(static_cast<int>(i)));
        }
    }
    return sources;
}

}  // namespace

extern "C" {

// ---- Module -------------------------------------------------------------------------------

GC_ERROR GCInfo(TL_HANDLE, int32_t cmd, int32_t* type, void* buffer, uint32_t* size) {
    // The handle is ignored, so these items can be read before TLOpen, with null as the handle.
    // The texts are fixed, apart from the path, which is looked up at each call.
    switch (cmd) {
        case TL_INFO_VENDOR:
            return infoparam::String("Corvane", type, buffer, size);
        case TL_INFO_MODEL:
            return infoparam::String("CVX Portix", type, buffer, size);
        case TL_INFO_VERSION:
            return infoparam::String("4.0", type, buffer, size);
        case TL_INFO_TLTYPE:
            return infoparam::String("GenTL", type, buffer, size);
        case TL_INFO_NAME:
            return infoparam::String("portix.dll", type, buffer, size);
        case TL_INFO_PATHNAME:
            // The path comes from the system and can be long, so it is given a limit, unlike the
            // fixed texts around it.
            return infoparam::BoundedString(LibraryPath().c_str(), kPathLimit, type, buffer, size);
        case TL_INFO_DISPLAYNAME:
            return infoparam::String("CVX Portix Frame Grabber", type, buffer, size);
        default:
            return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, FN("GCInfo"));
    }
}

GC_ERROR GCGetLastError(GC_ERROR*, char*, uint32_t*) {
    return TRACE_RETURN(GC_ERR_ERROR, FN("GCGetLastError"));
}

// ---- Transport layer ----------------------------------------------------------------------

GC_ERROR TLOpen(TL_HANDLE* hTL) {
    if (hTL == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, FN("TLOpen"));
    }
    // There is one current transport layer at a time, as AsTL compares each handle with it.
    CTLC* tl = GetTLC();
    if (tl == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, FN("TLOpen"));
    }
    // Registered before the handle goes out; AsTL refuses a pointer the table does not list.
    handles::Add(tl, Kind::TransportLayer);
    *hTL = tl;
    return GC_ERR_SUCCESS;
}

GC_ERROR TLClose(TL_HANDLE hTL) {
    if (hTL == nullptr || AsTL(hTL) == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("TLClose"));
    }
    // Taken out of the table before the object is destroyed, so a call that comes in meanwhile is
    // refused instead of reaching an object being torn down.
    handles::Remove(hTL, Kind::TransportLayer);
    DestroyTLC();  // saves the registers
    return GC_ERR_SUCCESS;
}

GC_ERROR TLInfo(TL_HANDLE hTL, int32_t cmd, int32_t* type, void* buffer, uint32_t* size) {
    // Gives the same answers as GCInfo, which ignores its handle, so the handle is not checked
    // here either.
    return GCInfo(hTL, cmd, type, buffer, size);
}

GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* count) {
    CTLC* tl = AsTL(hTL);
    if (tl == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("TLGetNumInterfaces"));
    }
    if (count == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, FN("TLGetNumInterfaces"));
    }
    return tl->GetNumInterfaces(count);
}

GC_ERROR TLGetInterfaceName(TL_HANDLE hTL, uint32_t index, char* buffer, uint32_t* size) {
    CTLC* tl = AsTL(hTL);
    if (tl == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("TLGetInterfaceName"));
    }
    if (size == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, FN("TLGetInterfaceName"));
    }
    return tl->GetInterfaceName(index, buffer, *size);
}

GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, uint64_t) {
    CTLC* tl = AsTL(hTL);
    if (tl == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("TLUpdateInterfaceList"));
    }
    // The count and the status of the call are both dropped: a live handle is enough for success.
    // The timeout parameter has no name because it is not used.
    unsigned count = 0;
    tl->GetNumInterfaces(&count);
    return GC_ERR_SUCCESS;
}

GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* name, IF_HANDLE* hIface) {
    CTLC* tl = AsTL(hTL);
    if (tl == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("TLOpenInterface"));
    }
    if (name == nullptr || hIface == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, FN("TLOpenInterface"));
    }
    // The name is not compared with the existing interfaces, so opening succeeds for any text; a
    // name that fits no adapter shows only in later calls. The nothrow form gives null, not an
    // exception, when memory runs out.
    IF_RECORD* record = new (std::nothrow) IF_RECORD{tl, name};
    if (record == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, FN("TLOpenInterface"));
    }
    // From here on the table vouches for the record; TLCloseInterface takes it out and frees it.
    handles::Add(record, Kind::Interface);
    *hIface = record;
    return GC_ERR_SUCCESS;
}

// ---- Interface ----------------------------------------------------------------------------

GC_ERROR TLCloseInterface(IF_HANDLE hIface) {
    // Removal doubles as the check: a handle that is not listed fails here and never gets to the
    // delete. The transport layer is not examined, so interfaces can be closed after TLClose.
    if (!handles::Remove(hIface, Kind::Interface)) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("TLCloseInterface"));
    }
    delete static_cast<IF_RECORD*>(hIface);
    return GC_ERR_SUCCESS;
}

GC_ERROR TLGetInterfaceInfo(IF_HANDLE hIface, int32_t cmd, int32_t* type, void* buffer,
                            uint32_t* size) {
    static const char* kFunction = FN("TLGetInterfaceInfo");
    // Asks only whether the interface handle is live, not its transport layer as AsInterface does,
    // because the answers come from the record and the adapter list alone.
    if (!handles::Is(hIface, Kind::Interface)) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, kFunction);
    }
    const IF_RECORD* record = static_cast<IF_RECORD*>(hIface);
    switch (cmd) {
        // The name serves as both identifier and display text.
        case INTERFACE_INFO_ID:
        case INTERFACE_INFO_DISPLAYNAME:
            return infoparam::String(record->name.c_str(), type, buffer, size);
        case INTERFACE_INFO_MAC:
        case INTERFACE_INFO_MAC_TEXT: {
            platform::ADAPTER_INFO adapter;
            // The adapters are listed again at each query, so one that has disappeared, or a name
            // that never matched, ends in GC_ERR_ERROR.
            if (!FindInterfaceAdapter(record->name, adapter)) {
                return TRACE_RETURN(GC_ERR_ERROR, kFunction);
            }
            // One lookup serves both forms: six raw bytes for this item, the formatted text for
            // the other.
            if (cmd == INTERFACE_INFO_MAC) {
                return infoparam::Bytes(adapter.mac, 6, type, buffer, size);
            }
            return infoparam::String(ethframe::FormatMac(adapter.mac).c_str(), type, buffer, size);
        }
        default:
            return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
}

GC_ERROR TLGetNumDevices(IF_HANDLE hIface, uint32_t* count) {
    IF_RECORD* record = AsInterface(hIface);
    if (record == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("TLGetNumDevices"));
    }
    if (count == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, FN("TLGetNumDevices"));
    }
    // The record supplies both the transport layer and the name by which that layer knows the
    // interface.
    return record->tl->GetNumDevices(record->name.c_str(), count);
}

GC_ERROR TLGetDeviceName(IF_HANDLE hIface, uint32_t index, char* buffer, uint32_t* size) {
    IF_RECORD* record = AsInterface(hIface);
    if (record == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("TLGetDeviceName"));
    }
    if (size == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, FN("TLGetDeviceName"));
    }
    return record->tl->GetDeviceName(record->name.c_str(), index, buffer, *size);
}

GC_ERROR TLUpdateDeviceList(IF_HANDLE hIface, uint64_t) {
    IF_RECORD* record = AsInterface(hIface);
    if (record == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("TLUpdateDeviceList"));
    }
    unsigned count = 0;
    // The timeout is ignored and the count dropped, but unlike TLUpdateInterfaceList this passes
    // on the status of the call.
    return record->tl->GetNumDevices(record->name.c_str(), &count);
}

GC_ERROR TLOpenDevice(IF_HANDLE hIface, const char* name, int32_t access, DEV_HANDLE* hDevice) {
    static const char* kFunction = FN("TLOpenDevice");
    IF_RECORD* record = AsInterface(hIface);
    if (record == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, kFunction);
    }
    if (name == nullptr || hDevice == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    unsigned buses = 0;
    record->tl->GetNumInterfaces(&buses);
    void* opened = nullptr;
    const int status = record->tl->OpenDevice(record->name.c_str(), name, &opened);
    if (status != GC_ERR_SUCCESS) {
        return status;
    }
    CDevice* device = CDevice::CheckCDevice(opened);
    // Registered and handed out before the privilege is written, so the client holds a handle to
    // close even when that write fails. A failing status from this function can therefore come
    // with an open device; TLGetDeviceInfo relies on that.
    handles::Add(device, Kind::Device);
    *hDevice = device;
    // Opens the device without touching the camera's privilege register.
    if (access == DEVICE_ACCESS_NONE) {
        return GC_ERR_SUCCESS;
    }
    // The device stays open whatever the camera answers: the caller closes it.
    const uint32_t privilege = htonl(PrivilegeOfAccess(access));
    // The value was converted to network order because it goes out as plain bytes: control, 2,
    // leaves as 00 00 00 02.
    return _OldGenTL::__GCWriteData(device, gvcp::bootstrap::CCP, &privilege, sizeof(privilege));
}

GC_ERROR TLGetDeviceInfo(IF_HANDLE hIface, const char* name, int32_t cmd, int32_t* type,
                         void* buffer, uint32_t* size) {
    static const char* kFunction = FN("TLGetDeviceInfo");
    IF_RECORD* record = AsInterface(hIface);
    if (record == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, kFunction);
    }
    // What the discovery answer says needs no camera transaction at all: listing the address
    // of a camera that answers discovery but not control requests must not cost seconds.
    gvcp::DISCOVERY_ACK ack;
    // Items are answered in one of three ways, cheapest first: from the discovery record, from one
    // register read, or by opening the device for the length of the query. The order keeps an
    // unresponsive camera from delaying the simple items.
    switch (cmd) {
        case DEVICE_INFO_VERSION:
        case DEVICE_INFO_VENDOR:
        case DEVICE_INFO_MODEL:
        case DEVICE_INFO_TLTYPE:
        case DEVICE_INFO_IP:
        case DEVICE_INFO_IP_TEXT:
        case DEVICE_INFO_MAC_PTR:
        case DEVICE_INFO_MAC_TEXT: {
            // Fills ack, from which DeviceInfoFromRecord then picks the one item.
            const int found = record->tl->GetDeviceRecord(record->name.c_str(), name, ack);
            if (found != GC_ERR_SUCCESS) {
                return found;
            }
            return DeviceInfoFromRecord(ack, cmd, type, buffer, size);
        }
        case DEVICE_INFO_ACCESS_STATUS: {
            // One read of the privilege register, not an open: a camera that does not answer
            // control requests says so within one timeout.
            uint32_t privilege = 0;
            const int probed = record->tl->ProbeDevice(record->name.c_str(), name, &privilege);
            if (probed != GC_ERR_SUCCESS) {
                return probed;
            }
            // The probe's number is translated to an access constant and answered in 4 bytes, in
            // the same form as in DevGetInfo.
            return infoparam::Unsigned(AccessOfPrivilege(privilege), 4, type, buffer, size);
        }
        default:
            break;
    }
    DEV_HANDLE device = nullptr;
    // The remaining items need an open device. Read-only access is requested, as the query changes
    // nothing on the camera.
    const GC_ERROR opened = TLOpenDevice(hIface, name, DEVICE_ACCESS_READONLY, &device);
    if (opened != GC_ERR_SUCCESS) {
        // A failed open may still have left a device, since TLOpenDevice stores the handle before
        // it writes the privilege. Without this close it would stay open with nobody knowing its
        // handle.
        if (device != nullptr) {
            DevClose(device);  // opened, but the camera refused the privilege
        }
        return opened;
    }
    // Kept so that the device can be closed before the answer is returned. An item that points
    // into the device would not survive that close, which is why DEVICE_INFO_MAC_PTR is answered
    // above.
    const GC_ERROR status = DevGetInfo(device, cmd, type, buffer, size);
    DevClose(device);
    return status;
}

GC_ERROR Portix_DiscoverDevice(IF_HANDLE hIface, uint32_t ip, char* buffer, uint32_t* size) {
    static const char* kFunction = FN("Portix_DiscoverDevice");
    IF_RECORD* record = AsInterface(hIface);
    if (record == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, kFunction);
    }
    if (size == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    std::string name;
    // Turns an address into a device name, which the client can then pass to TLOpenDevice on the
    // same interface.
    const int status = record->tl->DiscoverDevice(record->name.c_str(), ip, name);
    if (status != GC_ERR_SUCCESS) {
        return status;
    }
    // The type is known to be text, so it is received here and dropped; the function has no
    // parameter for it.
    int32_t type = 0;
    return infoparam::String(name.c_str(), &type, buffer, size);
}

// ---- Device -------------------------------------------------------------------------------

GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* hPort) {
    // A device is its own port: the handle goes back unchanged, and DispatchPort recognises it
    // through AsDevice. Closing the device therefore ends the port as well.
    if (AsDevice(hDevice) == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("DevGetPort"));
    }
    if (hPort == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, FN("DevGetPort"));
    }
    *hPort = hDevice;
    return GC_ERR_SUCCESS;
}

GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* count) {
    CDevice* device = AsDevice(hDevice);
    if (device == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("DevGetNumDataStreams"));
    }
    if (count == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, FN("DevGetNumDataStreams"));
    }
    *count = device->GetNumDataStreams();
    return GC_ERR_SUCCESS;
}

GC_ERROR DevCreateDataStream(DEV_HANDLE hDevice, int32_t index, DS_HANDLE* hStream) {
    static const char* kFunction = FN("DevCreateDataStream");
    CDevice* device = AsDevice(hDevice);
    if (device == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, kFunction);
    }
    if (hStream == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    // The stream belongs to the device, which looks it up by index; null means there is none to
    // give.
    CImageStream* stream = device->GetImageStream(index);
    if (stream == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, kFunction);
    }
    // Zero means failure. The stream is registered only after this succeeded, so a handle in the
    // table stands for a stream that has been set up.
    if (stream->InitImageStream() == 0) {
        *hStream = nullptr;
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    // Entered together with its device, the object it came from.
    handles::Add(stream, Kind::Stream, device);
    *hStream = stream;
    return GC_ERR_SUCCESS;
}

GC_ERROR DevClose(DEV_HANDLE hDevice) {
    CDevice* device = AsDevice(hDevice);
    // The device leaves the table first, so later calls with this handle are refused while the
    // teardown below runs. A second close finds nothing to remove.
    if (device == nullptr || !handles::Remove(device, Kind::Device)) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("DevClose"));
    }
    // Events on the device or its streams must stop polling before these go away.
    _CVEvent::DetachSources(SourcesOf(device));
    // Comes last: the list of event sources above had to be asked from the living device.
    CloseOpenedDevice(device);
    return GC_ERR_SUCCESS;
}

GC_ERROR DevGetInfo(DEV_HANDLE hDevice, int32_t cmd, int32_t* type, void* buffer, uint32_t* size) {
    static const char* kFunction = FN("DevGetInfo");
    CDevice* device = AsDevice(hDevice);
    if (device == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, kFunction);
    }
    switch (cmd) {
        case DEVICE_INFO_VERSION:
            // Identity texts are limited to 255 characters here, whereas the discovery route takes
            // its limits from the sizes of the fields.
            return infoparam::BoundedString(device->GetDeviceVersion(), kIdentityLimit, type,
                                            buffer, size);
        case DEVICE_INFO_VENDOR:
            return infoparam::BoundedString(device->GetManufacturerName(), kIdentityLimit, type,
                                            buffer, size);
        case DEVICE_INFO_MODEL:
            return infoparam::BoundedString(device->GetModelName(), kIdentityLimit, type, buffer,
                                            size);
        case DEVICE_INFO_TLTYPE:
            return infoparam::String("GigEVision", type, buffer, size);
        case DEVICE_INFO_IP: {
            const uint32_t ip = device->GetDeviceIP();  // network order, as the bytes go out
            return infoparam::Answer(infoparam::kTypeUnsigned, &ip, 4, type, buffer, size);
        }
        case DEVICE_INFO_IP_TEXT: {
            char text[INET_ADDRSTRLEN] = {};
            const uint32_t ip = device->GetDeviceIP();
            inet_ntop(AF_INET, &ip, text, sizeof(text));
            return infoparam::String(text, type, buffer, size);
        }
        case DEVICE_INFO_MAC_PTR:
            // Passes on the address GetDeviceMAC gave, not a copy as in the discovery route, so do
            // not rely on it after DevClose.
            return infoparam::Pointer(device->GetDeviceMAC()->bytes, type, buffer, size);
        case DEVICE_INFO_MAC_TEXT:
            return infoparam::String(ethframe::FormatMac(device->GetDeviceMAC()->bytes).c_str(),
                                     type, buffer, size);
        case DEVICE_INFO_ACCESS_STATUS: {
            uint32_t raw = 0;
            // Asks the camera, so this item can take as long as a control request does. The
            // register arrives in network order: the bytes 00 00 00 02 become 2 after ntohl and
            // are reported as control.
            const int status = _OldGenTL::__GCReadData(device, gvcp::bootstrap::CCP, &raw, 4);
            if (status != GC_ERR_SUCCESS) {
                return status;
            }
            return infoparam::Unsigned(AccessOfPrivilege(ntohl(raw)), 4, type, buffer, size);
        }
        case DEVICE_INFO_PRIVILEGE_HELD: {
            // Answers from what this side has claimed, with no transfer, while
            // DEVICE_INFO_ACCESS_STATUS reads the camera. A device without a register access
            // object, or with any claim other than control, counts as read-only.
            const CDeviceRegisterAccess* access = device->GetRegisterAccess();
            const bool control =
                access != nullptr &&
                access->GetClaimedPrivilege() ==
                    static_cast<int>(CDeviceRegisterAccess::EClaimedPrivilege::Control);
            return infoparam::Unsigned(control ? DEVICE_ACCESS_CONTROL : DEVICE_ACCESS_READONLY, 4,
                                       type, buffer, size);
        }
        case DEVICE_INFO_LOST: {
            const CDeviceRegisterAccess* access = device->GetRegisterAccess();
            // Without a register access object the device counts as not lost.
            return infoparam::Bool(access != nullptr && access->IsLost(), type, buffer, size);
        }
        default:
            return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
}

GC_ERROR DevQueryCustomFeature(DEV_HANDLE hDevice, const void* request, uint32_t requestSize,
                               void* output, uint32_t* size) {
    // Only the serial bridge needs a device; the image requests work without one.
    if (hDevice != nullptr && AsDevice(hDevice) == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("DevQueryCustomFeature"));
    }
    // A null handle passed the check above and is handed on for the requests that need no device.
    return CustomFeatures::Query(CDevice::CheckCDevice(hDevice), request, requestSize, output,
                                 size);
}

// ---- Ports --------------------------------------------------------------------------------

GC_ERROR GCReadData(PORT_HANDLE hPort, uint64_t address, void* buffer, uint32_t* size) {
    // Only one of the two lambdas runs, chosen by what the handle turns out to be; *size is read
    // in the second one, after DispatchPort has tested the pointer.
    return DispatchPort(
        hPort, address, size, FN("GCReadData"),
        [&](CTLC& tl, int* a, int* s) { return tl.ReadData(buffer, a, s); },
        [&](CDevice* device) { return _OldGenTL::__GCReadData(device, address, buffer, *size); });
}

GC_ERROR GCWriteData(PORT_HANDLE hPort, uint64_t address, const void* buffer, uint32_t* size) {
    // Traced before any check, so a write that is refused shows up as well. The line holds the low
    // 32 bits only: address 0x100000010 appears as 0x00000010.
    platform::TraceLine(platform::TraceCategory::Portix, platform::kTraceProgress, 1024,
                        "Writing to address 0x%08X\n", static_cast<uint32_t>(address));
    return DispatchPort(
        hPort, address, size, FN("GCWriteData"),
        [&](CTLC& tl, int* a, int* s) { return tl.WriteData(const_cast<void*>(buffer), a, s); },
        [&](CDevice* device) { return _OldGenTL::__GCWriteData(device, address, buffer, *size); });
}

GC_ERROR GCGetURL(PORT_HANDLE hPort, char* buffer, uint32_t* size, int32_t first) {
    if (CTLC* tl = AsTL(hPort)) {
        // A transport layer has one description, so first plays no part here.
        return tl->GetTLXML(buffer, size);
    }
    if (CDevice* device = AsDevice(hPort)) {
        if (size == nullptr) {
            return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, FN("GCGetURL"));
        }
        // Any nonzero first asks for the first URL; CFeatureMap::Load passes 1.
        return device->DevGetXml(buffer, size, first != 0);
    }
    return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("GCGetURL"));
}

GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, int32_t cmd, int32_t* type, void* buffer,
                       uint32_t* size) {
    static const char* kFunction = FN("GCGetPortInfo");
    const bool transportLayer = AsTL(hPort) != nullptr;
    // Only these two kinds of handle are ports; the answers below differ by nothing else and
    // involve no transfer.
    if (!transportLayer && AsDevice(hPort) == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, kFunction);
    }
    switch (cmd) {
        case PORT_INFO_ACCESS_READ:
        case PORT_INFO_ACCESS_WRITE:
        case PORT_INFO_IMPLEMENTED:
            // Every live port counts as readable and writable; what a single register allows is
            // not examined.
            return infoparam::Bool(true, type, buffer, size);
        case PORT_INFO_ACCESS_NA:
        case PORT_INFO_ACCESS_NI:
        case PORT_INFO_CACHED:
            return infoparam::Bool(false, type, buffer, size);
        case PORT_INFO_VENDOR:
            return infoparam::String("Corvane", type, buffer, size);
        case PORT_INFO_MODEL:
            return infoparam::String(transportLayer ? "Portix" : "Nexar", type, buffer, size);
        case PORT_INFO_VERSION:
            return infoparam::String(transportLayer ? "3.0" : "1.0", type, buffer, size);
        case PORT_INFO_PORTNAME:
            // "CameraPort" is also the name under which CFeatureMap::Load connects the device when
            // the description has no "Device" node.
            return infoparam::String(transportLayer ? "GrabberPort" : "CameraPort", type, buffer,
                                     size);
        default:
            return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
}

// ---- Data streams -------------------------------------------------------------------------

#define STREAM_OR_FAIL(handle, function)                          \
    CImageStream* stream = AsStream(handle);                      \
    if (stream == nullptr) {                                      \
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN(function)); \
    }

GC_ERROR DSAnnounceBuffer(DS_HANDLE hStream, void* buffer, uint32_t size, void* userPointer,
                          BUFFER_ID* id) {
    // Declares the variable stream and returns from this function if the handle is not live, which
    // is why it is a macro. The functions below use it in the same way, so stream is not null
    // after it.
    STREAM_OR_FAIL(hStream, "DSAnnounceBuffer");
    return _OldGenTL::__DSAnnounceBuffer(stream, buffer, size, userPointer, id);
}

GC_ERROR DSRevokeBuffer(DS_HANDLE hStream, BUFFER_ID id, void** buffer, void** userPointer) {
    STREAM_OR_FAIL(hStream, "DSRevokeBuffer");
    return _OldGenTL::__DSRevokeBuffer(stream, id, buffer, userPointer);
}

GC_ERROR DSQueueBuffer(DS_HANDLE hStream, BUFFER_ID id) {
    STREAM_OR_FAIL(hStream, "DSQueueBuffer");
    return _OldGenTL::__DSQueueBuffer(stream, id);
}

GC_ERROR DSFlushQueue(DS_HANDLE hStream, int32_t queueType) {
    STREAM_OR_FAIL(hStream, "DSFlushQueue");
    return _OldGenTL::__DSFlushQueue(stream, queueType);
}

GC_ERROR DSStartAcquisition(DS_HANDLE hStream, int32_t flags, uint64_t count) {
    STREAM_OR_FAIL(hStream, "DSStartAcquisition");
    // The flags change only in type; the bits stay the same for the older layer.
    return _OldGenTL::__DSStartAcquisition(stream, static_cast<uint32_t>(flags), count);
}

GC_ERROR DSStopAcquisition(DS_HANDLE hStream, int32_t flags) {
    STREAM_OR_FAIL(hStream, "DSStopAcquisition");
    return _OldGenTL::__DSStopAcquisition(stream, static_cast<uint32_t>(flags));
}

GC_ERROR DSGetStreamInfo(DS_HANDLE hStream, int32_t cmd, int32_t* type, void* buffer,
                         uint32_t* size) {
    // Stored before the handle is checked, so the type is set even when the call fails. Command 1
    // is a bool, 4, 5 and 6 are 32-bit integers, and any other number is announced as 64-bit,
    // known or not.
    if (type != nullptr) {
        *type = cmd == 1                           ? infoparam::kTypeBool
                : cmd == 4 || cmd == 5 || cmd == 6 ? infoparam::kTypeInt32
                                                   : infoparam::kTypeInt64;
    }
    STREAM_OR_FAIL(hStream, "DSGetStreamInfo");
    return _OldGenTL::__DSGetStatus(stream, cmd, buffer, size);
}

GC_ERROR DSGetBufferInfo(DS_HANDLE hStream, BUFFER_ID id, int32_t cmd, int32_t* type, void* buffer,
                         uint32_t* size) {
    STREAM_OR_FAIL(hStream, "DSGetBufferInfo");
    BUF_INFO info{};
    uint32_t infoSize = sizeof(info);
    // Fetches the whole record once and picks the requested item from it, so an unknown buffer is
    // reported ahead of an unknown command.
    const int status = _OldGenTL::__DSGetBufferInfo(stream, id, &info, &infoSize);
    if (status != GC_ERR_SUCCESS) {
        return status;
    }
    if (size == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, FN("DSGetBufferInfo"));
    }
    const SVPATH_BLOCK_INFO& block = info.info;
    // Handled apart from the table below, because these two are addresses and the table holds
    // unsigned numbers only.
    if (cmd == BUFFER_INFO_BASE || cmd == BUFFER_INFO_USER_PTR) {
        return infoparam::Pointer(cmd == BUFFER_INFO_BASE ? info.Buffer() : info.UserPointer(),
                                  type, buffer, size);
    }
    struct FIELD {
        int32_t cmd;
        uint64_t value;
        // The number of bytes the client receives, which follows the item and not the size of the
        // value: a width of 640 is delivered in 8 bytes, an x offset of 0 in 4.
        uint32_t width;
    };
    const FIELD fields[] = {
        {BUFFER_INFO_SIZE, info.Size(), 4},
        {BUFFER_INFO_TIMESTAMP, block.Timestamp(), 8},
        {BUFFER_INFO_BLOCK_ID, block.BlockId(), 4},
        {BUFFER_INFO_PAYLOAD_TYPE, block.PayloadType(), 8},
        {BUFFER_INFO_PIXELFORMAT, block.PixelFormat(), 8},
        {BUFFER_INFO_WIDTH, block.SizeX(), 8},
        {BUFFER_INFO_HEIGHT, block.SizeY(), 8},
        {BUFFER_INFO_XOFFSET, block.OffsetX(), 4},
        {BUFFER_INFO_YOFFSET, block.OffsetY(), 4},
        {BUFFER_INFO_XPADDING, block.PaddingX(), 4},
        {BUFFER_INFO_YPADDING, block.PaddingY(), 4},
    };
    // A command that is not in the table falls out of the loop and is refused below. A new numeric
    // item needs just one more row.
    for (const FIELD& field : fields) {
        if (field.cmd == cmd) {
            return infoparam::Unsigned(field.value, field.width, type, buffer, size);
        }
    }
    return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, FN("DSGetBufferInfo"));
}

GC_ERROR DSGetBufferID(DS_HANDLE, uint32_t, BUFFER_ID*) {
    return TRACE_RETURN(GC_ERR_ERROR, FN("DSGetBufferID"));
}

GC_ERROR DSClose(DS_HANDLE) {
    // Gives success for any handle without looking at it. Nothing is released, as the stream came
    // from the device's GetImageStream and was not allocated for the client.
    return GC_ERR_SUCCESS;
}

// ---- Events -------------------------------------------------------------------------------

GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEmitter, int32_t kind, USER_EVENT_HANDLE userEvent,
                         EVENT_HANDLE* hEvent) {
    static const char* kFunction = FN("GCRegisterEvent");
    if (hEvent == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    // These two kinds need an emitter of the matching type. Any other kind is not judged here but
    // goes on to _CVEvent::Create, which reports through status.
    if ((kind == EVENT_NEW_BUFFER && AsStream(hEmitter) == nullptr) ||
        (kind == EVENT_DEVICE_EVENT && AsDevice(hEmitter) == nullptr)) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, kFunction);
    }
    std::shared_ptr<platform::CEvent> signalled = AsUserEvent(userEvent);
    // No user event at all is allowed; a handle that is given but not live is an error, or the
    // client would wait on an event that is never signalled.
    if (userEvent != nullptr && signalled == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, kFunction);  // not from Portix_CreateEvent
    }
    int status = GC_ERR_SUCCESS;
    // The reference moves into the new object, so the client may close its own handle while the
    // registration lasts.
    _CVEvent* event = _CVEvent::Create(hEmitter, kind, std::move(signalled), &status);
    if (event == nullptr) {
        return status;
    }
    handles::Add(event, Kind::Event);
    *hEvent = event;
    return GC_ERR_SUCCESS;
}

GC_ERROR GCUnregisterEvent(EVENT_HANDLE hEvent, int32_t) {
    // As with interfaces, removal is the check, so a second call with the same handle does not
    // reach the delete. The second parameter is ignored.
    if (!handles::Remove(hEvent, Kind::Event)) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("GCUnregisterEvent"));
    }
    // Drops the reference to the user event along with the object.
    delete static_cast<_CVEvent*>(hEvent);
    return GC_ERR_SUCCESS;
}

GC_ERROR GCGetEventData(EVENT_HANDLE hEvent, void* buffer, uint32_t* size) {
    _CVEvent* event = AsEvent(hEvent);
    if (event == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("GCGetEventData"));
    }
    return event->GetData(buffer, size);
}

GC_ERROR GCGetEventDataInfo(EVENT_HANDLE hEvent, const void* data, uint32_t dataSize, int32_t cmd,
                            int32_t* type, void* buffer, uint32_t* size) {
    if (AsEvent(hEvent) == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("GCGetEventDataInfo"));
    }
    // The handle is only checked. The answer is worked out from the data the client passes in,
    // such as a block it got earlier from GCGetEventData.
    return _CVEvent::GetDataInfo(data, dataSize, cmd, type, buffer, size);
}

GC_ERROR GCGetEventInfo(EVENT_HANDLE hEvent, int32_t cmd, int32_t* type, void* buffer,
                        uint32_t* size) {
    _CVEvent* event = AsEvent(hEvent);
    if (event == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("GCGetEventInfo"));
    }
    return event->GetInfo(cmd, type, buffer, size);
}

GC_ERROR GCEventFlush(EVENT_HANDLE hEvent) {
    _CVEvent* event = AsEvent(hEvent);
    if (event == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, FN("GCEventFlush"));
    }
    // The status of the flush itself is returned; this function judges only the handle.
    return event->Flush();
}

// ---- Port statuses ------------------------------------------------------------------------

uint32_t Portix_GetLastPortStatus(void) {
    // Reads the status the older layer keeps from its last port call, so it has to be asked before
    // another transfer takes place. PortFailureText prints this number in its messages.
    return gvcp::HeldStatus(_OldGenTL::LastPortStatus());
}

// ---- The client's event objects -------------------------------------------------------------

USER_EVENT_HANDLE Portix_CreateEvent(int32_t manualReset, int32_t initialState) {
    std::shared_ptr<platform::CEvent> event(
        new (std::nothrow) platform::CEvent(manualReset != 0, initialState != 0));
    // Covers two failures: no memory for the object, and an object that could not set itself up.
    // The client gets null for both, and the shared pointer frees an unusable object.
    if (event == nullptr || !event->IsValid()) {
        return nullptr;
    }
    // Taken before the move below, after which event is empty and would give null.
    USER_EVENT_HANDLE handle = event.get();
    // The table becomes the owner, unlike with the other kinds, whose objects are deleted or
    // closed explicitly. That shared ownership is what AsUserEvent hands out for the length of a
    // call.
    handles::AddOwned(std::move(event), Kind::UserEvent);
    return handle;
}

GC_ERROR Portix_CloseEvent(USER_EVENT_HANDLE event) {
    // A registered event object keeps its own reference until it is unregistered.
    return handles::Remove(event, Kind::UserEvent) ? GC_ERR_SUCCESS : GC_ERR_INVALID_HANDLE;
}

int Portix_EventFd(USER_EVENT_HANDLE event) {
    const std::shared_ptr<platform::CEvent> live = AsUserEvent(event);
    // A dead handle gives -1, which no open descriptor can be.
    return live != nullptr ? live->Fd() : -1;
}

GC_ERROR Portix_WaitEvent(USER_EVENT_HANDLE event, uint32_t timeoutMs) {
    // OnUserEvent holds its own reference for the whole wait, so closing the handle meanwhile does
    // not pull the event away from under the waiting thread.
    return OnUserEvent(event, [timeoutMs](platform::CEvent& live) {
        switch (live.Wait(timeoutMs)) {
            case platform::WaitResult::Signaled:
                return GC_ERR_SUCCESS;
            case platform::WaitResult::Timeout:
                return GC_ERR_TIMEOUT;
            // Anything other than a signal or a timeout counts as a failed wait.
            default:
                return GC_ERR_ERROR;
        }
    });
}

GC_ERROR Portix_SetEvent(USER_EVENT_HANDLE event) {
    return OnUserEvent(event, [](platform::CEvent& live) {
        live.Set();
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR Portix_ResetEvent(USER_EVENT_HANDLE event) {
    return OnUserEvent(event, [](platform::CEvent& live) {
        // Clears the signal by hand, which a manual-reset event needs before it can be waited on
        // afresh.
        live.Reset();
        return GC_ERR_SUCCESS;
    });
}

}  // extern "C"
