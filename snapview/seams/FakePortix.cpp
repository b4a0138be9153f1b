/*
 * Imitates a camera transport library in memory, so that its callers can run without hardware.
 * Setup methods fill interfaces, devices, info texts and register bytes; the TL, Dev and GC
 * functions then serve them through handles, and counters and write records let a caller check
 * what was done. Each library function takes m_lock and passes through Enter, which counts the
 * call and may return an injected status in place of the real work. A handle is the address of an
 * entry in m_handles, so that container must not move its entries when it grows.
 */
#include "snapview/seams/FakePortix.h"

#include <algorithm>
#include <cstring>

namespace snapview {

CFakePortix::CFakePortix() : m_tlUrl("file:TLCGigE_VORN_v1_0.xml") {}

CFakePortix::~CFakePortix() = default;

// Adding a name that exists changes nothing, so its device list survives.
void CFakePortix::AddInterface(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (FindInterface(name) == nullptr) {
        m_interfaces.push_back(FAKE_INTERFACE{name, {}});
    }
}

void CFakePortix::AddDevice(const std::string& interfaceName, const std::string& deviceName) {
    // AddInterface takes m_lock itself, and std::mutex cannot be locked twice by one thread, so
    // this call must come before the lock below.
    AddInterface(interfaceName);
    std::lock_guard<std::mutex> hold(m_lock);
    // The list holds names only. A device listed under two interfaces, or twice under one, has a
    // single record with one memory and one set of info texts.
    FindInterface(interfaceName)->devices.push_back(deviceName);
    m_devices[deviceName].name = deviceName;
}

// Takes the device off the interface's list but keeps its record and handles: it can no longer be
// listed or opened there, while a handle already open goes on reading its memory.
void CFakePortix::RemoveDevice(const std::string& interfaceName, const std::string& deviceName) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (FAKE_INTERFACE* iface = FindInterface(interfaceName)) {
        auto& list = iface->devices;
        list.erase(std::remove(list.begin(), list.end(), deviceName), list.end());
    }
}

// Device creates a missing record, so a device can be prepared before AddDevice lists it.
void CFakePortix::SetInfo(const std::string& deviceName, int32_t cmd, const std::string& text) {
    std::lock_guard<std::mutex> hold(m_lock);
    Device(deviceName).info[cmd] = text;
}

void CFakePortix::RemoveInfo(const std::string& deviceName, int32_t cmd) {
    std::lock_guard<std::mutex> hold(m_lock);
    Device(deviceName).info.erase(cmd);
}

void CFakePortix::SetUrl(const std::string& deviceName, const std::string& url) {
    std::lock_guard<std::mutex> hold(m_lock);
    Device(deviceName).url = url;
}

// Stores byte by byte in a sparse map: bytes outside the given range keep their values, and an
// empty string changes nothing.
void CFakePortix::SetMemory(const std::string& deviceName, uint64_t address,
                            const std::string& bytes) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto& memory = Device(deviceName).memory;
    for (size_t i = 0; i < bytes.size(); ++i) {
        memory[address + i] = static_cast<uint8_t>(bytes[i]);
    }
}

void CFakePortix::SetRegister(const std::string& deviceName, uint64_t address, uint32_t value) {
    // Registers are stored with the high byte first: 0x12345678 at address 0x100 puts 0x12 at
    // 0x100 and 0x78 at 0x103. SetMemory takes the lock, so it must not be held here.
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    SetMemory(deviceName, address, std::string(bytes, 4));
}

uint32_t CFakePortix::Register(const std::string& deviceName, uint64_t address) const {
    std::lock_guard<std::mutex> hold(m_lock);
    // Looks the device up with find rather than Device, so that asking about an unknown name
    // creates no record; the answer is then 0.
    const auto device = m_devices.find(deviceName);
    if (device == m_devices.end()) {
        return 0;
    }
    uint32_t value = 0;
    for (uint64_t i = 0; i < 4; ++i) {
        const auto byte = device->second.memory.find(address + i);
        // Shifting before adding each byte undoes the order SetRegister uses. A byte that was
        // never set counts as 0.
        value = value << 8 | (byte == device->second.memory.end() ? 0 : byte->second);
    }
    return value;
}

void CFakePortix::SetTransportLayerUrl(const std::string& url) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_tlUrl = url;
}

void CFakePortix::SetTransportLayerMemory(uint64_t address, const std::string& bytes) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (size_t i = 0; i < bytes.size(); ++i) {
        m_tlMemory[address + i] = static_cast<uint8_t>(bytes[i]);
    }
}

// Queues a status for later calls of function. An empty match fits each name, skip lets that many
// fitting calls through first, and times limits how often the status is returned; with times 0 it
// stays until ClearInjections.
void CFakePortix::Inject(const std::string& function, GC_ERROR status, const std::string& match,
                         int skip, int times) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_injections.push_back(INJECTION{function, status, match, skip, times});
}

void CFakePortix::ClearInjections() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_injections.clear();
}

// Counts include calls that an injection or a bad argument made fail, since Enter counts before
// anything is checked.
int CFakePortix::Calls(const std::string& function) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto it = m_calls.find(function);
    return it == m_calls.end() ? 0 : it->second;
}

// Counts open handles, not devices: one device opened twice counts as 2 until both handles are
// closed.
int CFakePortix::OpenDevices() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(std::count_if(m_handles.begin(), m_handles.end(), [](const auto& h) {
        return h.kind == KIND_DEVICE && h.open;
    }));
}

std::string CFakePortix::DeviceNameOf(DEV_HANDLE hDevice) const {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const FAKE_HANDLE& handle : m_handles) {
        // The open flag is not tested, so a handle can still be named after DevClose.
        if (&handle == hDevice && handle.kind == KIND_DEVICE) {
            return handle.name;
        }
    }
    return std::string();
}

// Counts the call and decides whether it fails by injection. The caller must hold m_lock. The
// first fitting entry decides alone, even while it is skipping, so later entries for the same call
// wait until it is used up. With skip 1 and times 2, the first call passes, the second and third
// get the status, and the fourth passes again.
GC_ERROR CFakePortix::Enter(const char* function, const std::string& name) {
    ++m_calls[function];
    for (auto it = m_injections.begin(); it != m_injections.end(); ++it) {
        if (it->function != function || (!it->match.empty() && it->match != name)) {
            continue;
        }
        if (it->skip > 0) {
            --it->skip;
            return GC_ERR_SUCCESS;
        }
        // The status is copied out first because erasing the entry ends the life of what the
        // iterator points at.
        const GC_ERROR status = it->status;
        if (it->times > 0 && --it->times == 0) {
            m_injections.erase(it);
        }
        return status;
    }
    return GC_ERR_SUCCESS;
}

// Turns a caller's handle into its entry, or null when it is unknown, closed or of another kind.
// The pointer is compared and not followed, so a null or stray value is rejected without touching
// memory. The caller must hold m_lock.
CFakePortix::FAKE_HANDLE* CFakePortix::Find(void* handle, EKind kind) {
    for (FAKE_HANDLE& candidate : m_handles) {
        if (&candidate == handle) {
            return candidate.kind == kind && candidate.open ? &candidate : nullptr;
        }
    }
    return nullptr;
}

CFakePortix::FAKE_INTERFACE* CFakePortix::FindInterface(const std::string& name) {
    for (FAKE_INTERFACE& iface : m_interfaces) {
        if (iface.name == name) {
            return &iface;
        }
    }
    return nullptr;
}

// Finds or creates the record, so it does not fail for an unknown name. The caller must hold
// m_lock, and the reference is for use under it.
CFakePortix::FAKE_DEVICE& CFakePortix::Device(const std::string& name) {
    FAKE_DEVICE& device = m_devices[name];
    device.name = name;
    return device;
}

// Only the transport layer and devices have memory here; an interface handle gives null and leaves
// name as it was. The name is also what injections are matched against, with "TL" for the
// transport layer.
std::map<uint64_t, uint8_t>* CFakePortix::PortMemory(void* handle, std::string& name) {
    if (Find(handle, KIND_TL) != nullptr) {
        name = "TL";
        return &m_tlMemory;
    }
    if (FAKE_HANDLE* device = Find(handle, KIND_DEVICE)) {
        name = device->name;
        return &Device(device->name).memory;
    }
    return nullptr;
}

GC_ERROR CFakePortix::CopyText(const std::string& text, void* buffer, uint32_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The size includes the final NUL: "1.0" needs 4. A null buffer is a size query and succeeds
    // with 4 in size, while a buffer of 3 bytes gets the error, also with 4 in size, and nothing
    // is copied.
    const uint64_t needed = text.size() + 1;
    if (buffer == nullptr || *size < needed) {
        *size = static_cast<uint32_t>(needed);
        return buffer == nullptr ? GC_ERR_SUCCESS : GC_ERR_INVALID_BUFFER_SIZE;
    }
    std::memcpy(buffer, text.c_str(), needed);
    *size = static_cast<uint32_t>(needed);
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::GCInfo(TL_HANDLE hTL, int32_t cmd, int32_t* type, void* buffer,
                             uint32_t* size) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (const GC_ERROR status = Enter("GCInfo", ""); status != GC_ERR_SUCCESS) {
        return status;
    }
    if (type != nullptr) {
        *type = INFO_DATATYPE_STRING;
    }
    static const std::map<int32_t, std::string> kInfo = {
        {TL_INFO_VENDOR, "Corvane"}, {TL_INFO_MODEL, "Portix"}, {TL_INFO_VERSION, "1.0"}};
    // The table answers whatever hTL is. An unknown command fails only here, after type has been
    // set.
    const auto it = kInfo.find(cmd);
    return it == kInfo.end() ? GC_ERR_INVALID_ID : CopyText(it->second, buffer, size);
}

GC_ERROR CFakePortix::TLOpen(TL_HANDLE* hTL) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (const GC_ERROR status = Enter("TLOpen", ""); status != GC_ERR_SUCCESS) {
        return status;
    }
    if (hTL == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // Each call adds a handle of its own, and closing one leaves the others usable.
    m_handles.push_back(FAKE_HANDLE{KIND_TL, true, "TL"});
    *hTL = &m_handles.back();
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::TLClose(TL_HANDLE hTL) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (const GC_ERROR status = Enter("TLClose", ""); status != GC_ERR_SUCCESS) {
        return status;
    }
    FAKE_HANDLE* handle = Find(hTL, KIND_TL);
    if (handle == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    // Closed entries stay in m_handles, so their addresses are not reused and a second close gives
    // GC_ERR_INVALID_HANDLE. Interface and device handles are left open, so OpenDevices still
    // shows a device that was not closed.
    handle->open = false;
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* count) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (const GC_ERROR status = Enter("TLGetNumInterfaces", ""); status != GC_ERR_SUCCESS) {
        return status;
    }
    if (Find(hTL, KIND_TL) == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    *count = static_cast<uint32_t>(m_interfaces.size());
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::TLGetInterfaceName(TL_HANDLE hTL, uint32_t index, char* buffer,
                                         uint32_t* size) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The name is found before Enter so that an injection can match it. An index out of range
    // leaves it empty, which only an injection with an empty match fits.
    const std::string name = index < m_interfaces.size() ? m_interfaces[index].name : "";
    if (const GC_ERROR status = Enter("TLGetInterfaceName", name); status != GC_ERR_SUCCESS) {
        return status;
    }
    if (Find(hTL, KIND_TL) == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    if (index >= m_interfaces.size()) {
        return GC_ERR_INVALID_ID;
    }
    uint32_t capacity = *size;  // the library does not write the size back
    return CopyText(name, buffer, &capacity);
}

GC_ERROR CFakePortix::TLOpenInterface(TL_HANDLE hTL, const char* name, IF_HANDLE* hIface) {
    std::lock_guard<std::mutex> hold(m_lock);
    const std::string text = name == nullptr ? "" : name;
    if (const GC_ERROR status = Enter("TLOpenInterface", text); status != GC_ERR_SUCCESS) {
        return status;
    }
    if (Find(hTL, KIND_TL) == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    if (FindInterface(text) == nullptr) {
        return GC_ERR_INVALID_ID;
    }
    // The handle keeps the interface's name, not a pointer to it. Later calls look the name up
    // again and so see devices added or removed in the meantime.
    m_handles.push_back(FAKE_HANDLE{KIND_INTERFACE, true, text});
    *hIface = &m_handles.back();
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::TLCloseInterface(IF_HANDLE hIface) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The handle is looked up before Enter to give injections the interface's name; its validity
    // is judged afterwards, so an injected status wins over GC_ERR_INVALID_HANDLE.
    FAKE_HANDLE* handle = Find(hIface, KIND_INTERFACE);
    if (const GC_ERROR status = Enter("TLCloseInterface", handle ? handle->name : "");
        status != GC_ERR_SUCCESS) {
        return status;
    }
    if (handle == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    handle->open = false;
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::TLGetNumDevices(IF_HANDLE hIface, uint32_t* count) {
    std::lock_guard<std::mutex> hold(m_lock);
    FAKE_HANDLE* handle = Find(hIface, KIND_INTERFACE);
    if (const GC_ERROR status = Enter("TLGetNumDevices", handle ? handle->name : "");
        status != GC_ERR_SUCCESS) {
        return status;
    }
    if (handle == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    *count = static_cast<uint32_t>(FindInterface(handle->name)->devices.size());
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::TLGetDeviceName(IF_HANDLE hIface, uint32_t index, char* buffer,
                                      uint32_t* size) {
    std::lock_guard<std::mutex> hold(m_lock);
    FAKE_HANDLE* handle = Find(hIface, KIND_INTERFACE);
    const FAKE_INTERFACE* iface = handle ? FindInterface(handle->name) : nullptr;
    const std::string name =
        iface != nullptr && index < iface->devices.size() ? iface->devices[index] : "";
    if (const GC_ERROR status = Enter("TLGetDeviceName", name); status != GC_ERR_SUCCESS) {
        return status;
    }
    if (iface == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    if (index >= iface->devices.size()) {
        return GC_ERR_INVALID_ID;
    }
    // CopyText writes the needed size into this copy, so the caller's size keeps its value, as in
    // TLGetInterfaceName.
    uint32_t capacity = *size;
    return CopyText(name, buffer, &capacity);
}

GC_ERROR CFakePortix::TLOpenDevice(IF_HANDLE hIface, const char* name, int32_t access,
                                   DEV_HANDLE* hDevice) {
    std::lock_guard<std::mutex> hold(m_lock);
    const std::string text = name == nullptr ? "" : name;
    // The injection is matched against the device name asked for, before the interface handle is
    // checked.
    if (const GC_ERROR status = Enter("TLOpenDevice", text); status != GC_ERR_SUCCESS) {
        return status;
    }
    FAKE_HANDLE* handle = Find(hIface, KIND_INTERFACE);
    if (handle == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    const auto& devices = FindInterface(handle->name)->devices;
    // The interface's current list decides, so a device taken off by RemoveDevice is refused
    // although its record still exists.
    if (std::find(devices.begin(), devices.end(), text) == devices.end()) {
        return GC_ERR_INVALID_ID;
    }
    m_handles.push_back(FAKE_HANDLE{KIND_DEVICE, true, text});
    *hDevice = &m_handles.back();
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::DevGetInfo(DEV_HANDLE hDevice, int32_t cmd, int32_t* type, void* buffer,
                                 uint32_t* size) {
    std::lock_guard<std::mutex> hold(m_lock);
    FAKE_HANDLE* handle = Find(hDevice, KIND_DEVICE);
    if (const GC_ERROR status = Enter("DevGetInfo", handle ? handle->name : "");
        status != GC_ERR_SUCCESS) {
        return status;
    }
    if (handle == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    if (type != nullptr) {
        *type = INFO_DATATYPE_STRING;
    }
    const auto& info = Device(handle->name).info;
    const auto it = info.find(cmd);
    // Info is read from the record at each call, so SetInfo and RemoveInfo also take effect on a
    // device that is already open.
    return it == info.end() ? GC_ERR_INVALID_ID : CopyText(it->second, buffer, size);
}

GC_ERROR CFakePortix::DevClose(DEV_HANDLE hDevice) {
    std::lock_guard<std::mutex> hold(m_lock);
    FAKE_HANDLE* handle = Find(hDevice, KIND_DEVICE);
    // An injected failure returns before the handle is marked closed, so OpenDevices goes on
    // counting it.
    if (const GC_ERROR status = Enter("DevClose", handle ? handle->name : "");
        status != GC_ERR_SUCCESS) {
        return status;
    }
    if (handle == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    handle->open = false;
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::GCGetURL(PORT_HANDLE hPort, char* buffer, uint32_t* size, int32_t first) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string name;
    const bool isPort = PortMemory(hPort, name) != nullptr;
    if (const GC_ERROR status = Enter("GCGetURL", name); status != GC_ERR_SUCCESS) {
        return status;
    }
    if (!isPort) {
        return GC_ERR_INVALID_HANDLE;
    }
    const std::string& url = name == "TL" ? m_tlUrl : Device(name).url;
    // Here the caller's own size is passed on, so it receives the needed length, unlike in the
    // calls that return names.
    return CopyText(url, buffer, size);
}

GC_ERROR CFakePortix::GCReadData(PORT_HANDLE hPort, uint64_t address, void* buffer,
                                 uint32_t* size) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string name;
    const auto* memory = PortMemory(hPort, name);
    if (const GC_ERROR status = Enter("GCReadData", name); status != GC_ERR_SUCCESS) {
        return status;
    }
    if (memory == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    if (buffer == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < *size; ++i) {
        const auto it = memory->find(address + i);
        // An address without a stored byte reads as 0, so a read across a gap succeeds and size
        // stays as requested.
        bytes[i] = it == memory->end() ? 0 : it->second;
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::GCWriteData(PORT_HANDLE hPort, uint64_t address, const void* buffer,
                                  uint32_t* size) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string name;
    auto* memory = PortMemory(hPort, name);
    if (const GC_ERROR status = Enter("GCWriteData", name); status != GC_ERR_SUCCESS) {
        return status;
    }
    if (memory == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    if (buffer == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (uint32_t i = 0; i < *size; ++i) {
        (*memory)[address + i] = bytes[i];
    }
    // Only writes that reach this point are recorded, in order; injected failures and bytes put in
    // by SetMemory leave no record. The explicit length keeps zero bytes in the data.
    m_writes.push_back({name, address, std::string(static_cast<const char*>(buffer), *size)});
    return GC_ERR_SUCCESS;
}

// Returns a copy made under the lock, so the caller can go through it while other threads keep
// writing.
std::vector<CFakePortix::WRITE_RECORD> CFakePortix::Writes() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_writes;
}

void CFakePortix::ClearWrites() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_writes.clear();
}

}  // namespace snapview
