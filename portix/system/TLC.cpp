/*
 * Keeps a process-wide table of 32-bit transport registers and, through the same object, lists
 * buses and opens cameras. GetTLC builds the object from the defaults, then from the per-user
 * store; WriteData saves the register it changes at once, and the destructor saves the persistent
 * set again. TLCRegVal and GetRegVal look at the calling thread's overrides first, while ReadData
 * and WriteData work on the stored values alone. The device calls hold a shared system factory and
 * open the bus by name; a device from OpenDevice goes back through CloseOpenedDevice.
 */
#include "portix/system/TLC.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "portix/device/Device.h"
#include "portix/errors/Status.h"
#include "portix/factories/DeviceFactory.h"
#include "portix/factories/SystemFactory.h"

std::atomic<unsigned long> CTLC::m_Ref{0};

namespace {

// Defaults come from TLCDefaultValue.
struct RegisterDefault {
    uint32_t address;
    // Doubles as the name of the value in the registry store, so renaming one loses what users
    // have saved under it.
    const char* name;
    bool writable;
};

// Each address in kPersistOrder needs an entry here, because saving looks it up with at(), which
// throws for a missing one. A register made writable here belongs in kPersistOrder too, or its
// saved value is not loaded again.
constexpr RegisterDefault kRegisters[] = {
    {TLC_REGISTER_COMM_TIMEOUT, "TLC_REGISTER_COMM_TIMEOUT", true},
    {TLC_REGISTER_HEARTBEAT_MGMT, "TLC_REGISTER_HEARTBEAT_MGMT", true},
    {TLC_REGISTER_NUM_OF_RETRIES, "TLC_REGISTER_NUM_OF_RETRIES", true},
    {TLC_REGISTER_MAX_IMAGE_TIME, "TLC_REGISTER_MAX_IMAGE_TIME", true},
    {TLC_REGISTER_MAX_RETRANS_TIME, "TLC_REGISTER_MAX_RETRANS_TIME", true},
    {TLC_REGISTER_RETRANS_ENABLED, "TLC_REGISTER_RETRANS_ENABLED", true},
    {TLC_REGISTER_MTU_CHECK_ENABLED, "TLC_REGISTER_MTU_CHECK_ENABLED", true},
    {TLC_REGISTER_DRIVER_TYPE_INUSE, "TLC_REGISTER_DRIVER_TYPE_INUSE", false},
};

// The registers that persist, in the order they are loaded and saved.
constexpr uint32_t kPersistOrder[] = {0, 4, 8, 12, 20, 16, 24};

// Serialises creating, publishing and withdrawing the instance. The pointer itself is atomic so
// that TLCRegVal can read it without this lock.
std::mutex g_instanceLock;
std::atomic<CTLC*> g_instance{nullptr};

// Per-thread overrides, newest at the back. A plain array, so that it has no destructor:
// a transaction run from a static destructor at exit can still read it safely.
struct Override {
    // Ties the entry to its CTLCOverride. Neither address nor position would do: the same address
    // may occur twice, and entries move down when an older one goes.
    uint64_t token;
    uint32_t address;
    uint32_t value;
};
constexpr size_t kMaxOverrides = 64;
thread_local Override t_overrides[kMaxOverrides];
thread_local size_t t_overrideCount = 0;
std::atomic<uint64_t> g_nextToken{1};

// Searches from the back, so the newest override of an address wins. The loop counts i down to 1
// and uses i - 1, since an unsigned index cannot go below 0 to end the loop.
const Override* FindOverride(uint32_t address) {
    for (size_t i = t_overrideCount; i > 0; --i) {
        if (t_overrides[i - 1].address == address) {
            return &t_overrides[i - 1];
        }
    }
    return nullptr;
}

}  // namespace

// Written by hand because std::atomic cannot be copied; the value is loaded and stored instead. A
// new field has to be added here and in the assignment below.
REGISTER_INFO::REGISTER_INFO(const REGISTER_INFO& other)
    : size(other.size),
      readable(other.readable),
      writable(other.writable),
      changeHook(other.changeHook),
      value(other.value.load()),
      name(other.name) {}

REGISTER_INFO& REGISTER_INFO::operator=(const REGISTER_INFO& other) {
    size = other.size;
    readable = other.readable;
    writable = other.writable;
    changeHook = other.changeHook;
    value = other.value.load();
    name = other.name;
    return *this;
}

uint32_t TLCFloatToRegister(float value) {
    // NaN needs its own test, as every ordered comparison with it is false and it would reach the
    // cast.
    if (std::isnan(value) || value <= 0.0f) {
        return 0;
    }
    // The limit is 2^32 because a float cannot hold 4294967295 exactly. The largest float below
    // it, 4294967040, still fits the cast; converting anything larger would be undefined
    // behaviour.
    if (value >= 4294967296.0f) {
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(value);
}

// Matters only at the port, in ReadData and WriteData. Inside the process these registers are
// integers like the others, so GetRegVal returns 500, not the bits of 500.0f.
bool TLCIsFloatRegister(uint32_t address) {
    return address == TLC_REGISTER_COMM_TIMEOUT || address == TLC_REGISTER_MAX_IMAGE_TIME ||
           address == TLC_REGISTER_MAX_RETRANS_TIME;
}

CTLC::CTLC() {
    // Defaults go in first: loading replaces only the values it finds in the store and needs the
    // entries to exist for their names.
    InitializeInternalRegisters();
    LoadFromRegistry();
    // Managers built from now on read these registers.
    CSystemFactory::SetTransportSettings(TLCSettingsReader());
}

CTLC::~CTLC() {
    SaveToRegistry();
    // DestroyTLC can end the object while references are still counted; without this reset the
    // next GetTLC would carry on from the old count.
    m_Ref = 0;
    if (m_holdsSystemFactory.exchange(false)) {
        ReleaseSystemFactory();
    }
}

// Drops one reference and deletes the object at zero, so the caller must not touch it after a
// return of 0.
unsigned long CTLC::Release() {
    const unsigned long remaining = --m_Ref;
    if (remaining == 0) {
        {
            std::lock_guard<std::mutex> guard(g_instanceLock);
            // Withdraws the pointer only if it is still this object, so that an instance published
            // meanwhile stays in place.
            if (g_instance.load() == this) {
                g_instance = nullptr;
            }
        }
        // Runs after the guard's block has ended, so the registry write in the destructor does not
        // hold up callers of GetTLC.
        delete this;
    }
    return remaining;
}

// Rebuilds the table from kRegisters. Calling it again puts every register back to its default and
// invalidates references into m_registers.
void CTLC::InitializeInternalRegisters() {
    m_registers.clear();
    for (const RegisterDefault& reg : kRegisters) {
        REGISTER_INFO& info = m_registers[reg.address];
        info.size = 4;
        info.readable = true;
        info.writable = reg.writable;
        info.changeHook = nullptr;
        info.value = TLCDefaultValue(reg.address);
        info.name = reg.name;
    }
}

// An unknown address reads as 0, unless this thread has an override for it.
uint32_t CTLC::GetRegVal(uint32_t address) const {
    if (const Override* found = FindOverride(address)) {
        return found->value;
    }
    auto it = m_registers.find(address);
    return it != m_registers.end() ? it->second.value.load() : 0;
}

// Changes memory only: no check of writable, no save and no changeHook. That lets OpenDevice
// record the driver type in a register that WriteData refuses. Unknown addresses are ignored.
void CTLC::SetRegVal(uint32_t address, uint32_t value) {
    auto it = m_registers.find(address);
    if (it != m_registers.end()) {
        it->second.value = value;
    }
}

// Reads the stored value, not an override. *size must be exactly 4 and is not changed.
int CTLC::ReadData(void* buffer, int* address, int* size) {
    static const char* kFunction = "CTLC::ReadData";
    if (address == nullptr || size == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    auto it = m_registers.find(static_cast<uint32_t>(*address));
    if (it == m_registers.end()) {
        return TRACE_RETURN(GC_ERR_INVALID_ADDRESS, kFunction);
    }
    const REGISTER_INFO& info = it->second;
    if (!info.readable || *size < 0 || static_cast<uint32_t>(*size) != info.size) {
        return TRACE_RETURN(GC_ERR_ERROR, kFunction);
    }
    const uint32_t stored = info.value.load();
    uint8_t bytes[4];
    if (TLCIsFloatRegister(it->first)) {
        // A stored 500 leaves as the four bytes of 500.0f. Above 2^24 not every integer has an
        // exact float, so large values may come back rounded.
        const float asFloat = static_cast<float>(stored);
        std::memcpy(bytes, &asFloat, sizeof(bytes));
    } else {
        std::memcpy(bytes, &stored, sizeof(bytes));
    }
    // A null buffer still returns success, which makes the call a check of address and size.
    if (buffer != nullptr) {
        std::memcpy(buffer, bytes, sizeof(bytes));
    }
    return GC_ERR_SUCCESS;
}

// Takes exactly four bytes, stores them, saves the register and then calls the hook. Nothing is
// changed when a check fails.
int CTLC::WriteData(void* buffer, int* address, int* size) {
    static const char* kFunction = "CTLC::WriteData";
    if (address == nullptr || size == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    auto it = m_registers.find(static_cast<uint32_t>(*address));
    if (it == m_registers.end()) {
        return TRACE_RETURN(GC_ERR_INVALID_ADDRESS, kFunction);
    }
    REGISTER_INFO& info = it->second;
    if (!info.writable || *size < 0 || static_cast<uint32_t>(*size) != info.size ||
        buffer == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, kFunction);
    }
    if (TLCIsFloatRegister(it->first)) {
        float asFloat = 0;
        // Copied with memcpy because the caller's buffer need not be aligned for a float. An input
        // of 250.9f is stored as 250.
        std::memcpy(&asFloat, buffer, sizeof(asFloat));
        info.value = TLCFloatToRegister(asFloat);
    } else {
        uint32_t raw = 0;
        std::memcpy(&raw, buffer, sizeof(raw));
        info.value = raw;
    }
    // Comes before the hook, so a hook that reads the register or the store finds the new value,
    // provided the save succeeded.
    PersistRegister(it->first);
    if (info.changeHook != nullptr) {
        info.changeHook();
    }
    return GC_ERR_SUCCESS;
}

int CTLC::GetTLXML(char* buffer, unsigned* size) {
    const unsigned needed = static_cast<unsigned>(std::strlen(kTLCXmlUrl) + 1);
    if (size == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, "CTLC::GetTLXML");
    }
    // Size is tested before buffer, so a caller can pass a null buffer with *size 0, learn the 27
    // bytes needed (26 characters and the terminator) and call again. This expected answer is not
    // traced.
    if (*size < needed) {
        *size = needed;
        return GC_ERR_INVALID_BUFFER_SIZE;
    }
    if (buffer == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, "CTLC::GetTLXML");
    }
    std::memcpy(buffer, kTLCXmlUrl, needed);
    *size = needed;
    return GC_ERR_SUCCESS;
}

void CTLC::LoadFromRegistry() {
    std::optional<platform::CRegistryKey> key =
        platform::CRegistryKey::Open(platform::Hive::CurrentUser, kTLCRegistryKey, false);
    if (!key) {
        return;
    }
    for (uint32_t address : kPersistOrder) {
        REGISTER_INFO& info = m_registers[address];
        uint32_t value = 0;
        // A register with no stored value keeps its default. The value goes straight into the
        // table, so loading calls no hook and writes nothing back.
        if (key->QueryDword(info.name, value)) {
            info.value = value;
        }
    }
}

void CTLC::SaveToRegistry() const {
    std::optional<platform::CRegistryKey> key =
        platform::CRegistryKey::Open(platform::Hive::CurrentUser, kTLCRegistryKey, true);
    if (!key) {
        return;
    }
    // One write for all seven, and none when the store already holds them: a process that
    // changed nothing does not pay for file syncs on its way out.
    std::vector<std::pair<std::string, uint32_t>> values;
    for (uint32_t address : kPersistOrder) {
        // The map is const here, so operator[] is not available. at() throws on a missing address,
        // and from the destructor that would end the process.
        const REGISTER_INFO& info = m_registers.at(address);
        values.emplace_back(info.name, info.value.load());
    }
    key->SetDwords(values);
}

void CTLC::PersistRegister(uint32_t address) const {
    std::optional<platform::CRegistryKey> key =
        platform::CRegistryKey::Open(platform::Hive::CurrentUser, kTLCRegistryKey, true);
    // Without the key the new value still holds in memory, and WriteData reports success.
    if (!key) {
        return;
    }
    const REGISTER_INFO& info = m_registers.at(address);
    key->SetDword(info.name, info.value.load());
}

// Counts one reference per successful call, to be given back with ReleaseTLC. The first call
// creates the object and leaves the count at 1; a null return leaves it unchanged.
CTLC* GetTLC() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (CTLC::m_Ref == 0 || g_instance.load() == nullptr) {
        // The constructor runs with g_instanceLock held, so nothing it calls may enter GetTLC or
        // DestroyTLC: std::mutex is not recursive.
        CTLC* created = new (std::nothrow) CTLC();
        if (created == nullptr) {
            return nullptr;
        }
        g_instance = created;
    }
    ++CTLC::m_Ref;
    return g_instance.load();
}

// After two GetTLC calls the first release returns 1, and the second returns 0 and destroys the
// object. With no instance it also returns 0.
unsigned long ReleaseTLC() {
    CTLC* instance = g_instance.load();
    if (instance == nullptr) {
        return 0;
    }
    return instance->Release();
}

CTLC* CurrentTLC() {
    return g_instance.load();
}

void DestroyTLC() {
    CTLC* instance = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        // Withdrawn before it is deleted, so later register reads fall back to the defaults.
        // Pointers handed out by GetTLC are invalid afterwards.
        instance = g_instance.exchange(nullptr);
    }
    delete instance;
}

TransportSettingsReader TLCSettingsReader() {
    // Captures nothing, so a reader may outlive the instance: it then yields defaults, and picks
    // up a new instance once there is one.
    return [](uint32_t address) { return TLCRegVal(address); };
}

uint32_t TLCRegVal(uint32_t address) {
    // Looked up here as well as in GetRegVal, so that an override also holds while no instance
    // exists.
    if (const Override* found = FindOverride(address)) {
        return found->value;
    }
    CTLC* instance = g_instance.load();
    return instance != nullptr ? instance->GetRegVal(address) : TLCDefaultValue(address);
}

CTLCOverride::CTLCOverride(uint32_t address, uint32_t value) : m_token(g_nextToken++) {
    // Overrides nest a few deep at most; past the limit the register keeps its value.
    if (t_overrideCount < kMaxOverrides) {
        // The entry lives in this thread's array, so the object must be destroyed on the thread
        // that made it.
        t_overrides[t_overrideCount++] = {m_token, address, value};
    }
}

// Finds its entry by token, which may no longer be the last. With 5 and then 7 set on one
// register, destroying the first leaves 7 in force. An object that got no entry finds nothing and
// changes nothing.
CTLCOverride::~CTLCOverride() {
    for (size_t i = 0; i < t_overrideCount; ++i) {
        if (t_overrides[i].token == m_token) {
            // Closes the gap without reordering, as FindOverride relies on the newest entry being
            // last.
            for (size_t j = i + 1; j < t_overrideCount; ++j) {
                t_overrides[j - 1] = t_overrides[j];
            }
            --t_overrideCount;
            return;
        }
    }
}

// ---- Buses and devices -------------------------------------------------------------------

namespace {

// Covers the pointer together with the reference count, so a factory cannot be released between
// being found and being counted.
std::mutex g_systemFactoryLock;
CSystemFactory* g_systemFactory = nullptr;

// Copies text with its terminator when it fits in size bytes.
int CopyName(const std::string& text, char* buffer, unsigned size, const char* function) {
    // The terminator counts: a name of 5 characters needs a size of 6. A short buffer is reported
    // before a null one.
    if (size < text.size() + 1) {
        return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, function);
    }
    if (buffer == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, function);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return GC_ERR_SUCCESS;
}

}  // namespace

CSystemFactory* CTLC::GetSystemFactory() {
    std::lock_guard guard(g_systemFactoryLock);
    if (g_systemFactory == nullptr) {
        g_systemFactory = new (std::nothrow) CSystemFactory();
        if (g_systemFactory == nullptr) {
            return nullptr;
        }
    }
    g_systemFactory->AddRef();
    return g_systemFactory;
}

// References from GetSystemFactory come back through here, because this is where the pointer is
// cleared and the next request made to build a new factory.
unsigned long CTLC::ReleaseSystemFactory() {
    std::lock_guard guard(g_systemFactoryLock);
    if (g_systemFactory == nullptr) {
        return 0;
    }
    const unsigned long remaining = g_systemFactory->Release();
    if (remaining == 0) {
        g_systemFactory = nullptr;
    }
    return remaining;
}

void CTLC::HoldSystemFactory() {
    // The exchange lets one caller take the reference, however many threads arrive together. If
    // that fails the flag is cleared, so a later call tries again and the destructor does not
    // release what was never taken.
    if (!m_holdsSystemFactory.exchange(true)) {
        if (GetSystemFactory() == nullptr) {
            m_holdsSystemFactory = false;
        }
    }
}

int CTLC::GetNumInterfaces(unsigned* count) {
    HoldSystemFactory();
    // Runs before the check of count, so the list is rebuilt even when the call then fails.
    const std::vector<std::string> buses = CSystemFactory::RebuildBusNames();
    if (count == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, "CTLC::GetNumInterfaces");
    }
    *count = static_cast<unsigned>(buses.size());
    return GC_ERR_SUCCESS;
}

int CTLC::GetInterfaceName(unsigned index, char* buffer, unsigned size) {
    static const char* kFunction = "CTLC::GetInterfaceName";
    HoldSystemFactory();
    // The index applies to the list built here, which may differ from the one GetNumInterfaces
    // counted if the buses changed in between.
    const std::vector<std::string> buses = CSystemFactory::RebuildBusNames();
    if (index >= buses.size()) {
        return TRACE_RETURN(GC_ERR_ERROR, kFunction);
    }
    return CopyName(buses[index], buffer, size, kFunction);
}

int CTLC::GetNumDevices(const char* interfaceName, unsigned* count) {
    static const char* kFunction = "CTLC::GetNumDevices";
    HoldSystemFactory();
    if (interfaceName == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, kFunction);
    }
    std::shared_ptr<CDeviceFactory> factory = CSystemFactory::OpenShared(interfaceName);
    if (!factory) {
        return TRACE_RETURN(GC_ERR_ERROR, kFunction);
    }
    const uint32_t found = factory->GetNumDevices();
    if (count == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    *count = found;
    return GC_ERR_SUCCESS;
}

int CTLC::GetDeviceName(const char* interfaceName, unsigned index, char* buffer, unsigned size) {
    static const char* kFunction = "CTLC::GetDeviceName";
    HoldSystemFactory();
    if (interfaceName == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    std::shared_ptr<CDeviceFactory> factory = CSystemFactory::OpenShared(interfaceName);
    if (!factory) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    std::vector<std::string> names = factory->GetDeviceNames();
    // Makes an index independent of the order of the discovered names. It can still shift when
    // cameras change: with "b" and "c", index 0 is "b", but once "a" appears it is "a".
    std::sort(names.begin(), names.end());
    if (index >= names.size()) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    return CopyName(names[index], buffer, size, kFunction);
}

// Opens the camera, takes a reference to its manager, records the driver type and resumes the
// heartbeat. *handle is written only on success and holds a CDevice pointer, so it must be cast
// back to exactly that type.
int CTLC::OpenDevice(const char* interfaceName, const char* deviceName, void** handle) {
    static const char* kFunction = "CTLC::OpenDevice";
    HoldSystemFactory();
    if (interfaceName == nullptr || deviceName == nullptr || handle == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    std::shared_ptr<CDeviceFactory> factory = CSystemFactory::OpenShared(interfaceName);
    if (!factory) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    CDevice* device = factory->Open(deviceName);
    if (device == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    // The device borrows the manager: keep it alive until the device is closed, whatever
    // happens to the bus's position meanwhile.
    if (device->GetTheNIC() != nullptr) {
        device->GetTheNIC()->AddRef();
        // One register serves the whole process, so it shows the type for the device opened last.
        SetRegVal(TLC_REGISTER_DRIVER_TYPE_INUSE,
                  static_cast<uint32_t>(device->GetTheNIC()->GetNICType()));
    }
    CDeviceRegisterAccess* access = device->GetRegisterAccess();
    // Read through GetRegVal, so a CTLCOverride of 0 on the calling thread opens this one device
    // without resuming its heartbeat.
    if (GetRegVal(TLC_REGISTER_HEARTBEAT_MGMT) != 0 && access != nullptr &&
        access->GetHbThread() != nullptr) {
        access->GetHbThread()->Resume();
    }
    *handle = device;
    return GC_ERR_SUCCESS;
}

int CTLC::DiscoverDevice(const char* interfaceName, uint32_t ip, std::string& name) {
    static const char* kFunction = "CTLC::DiscoverDevice";
    HoldSystemFactory();
    if (interfaceName == nullptr || ip == 0) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    std::shared_ptr<CDeviceFactory> factory = CSystemFactory::OpenShared(interfaceName);
    if (!factory) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    if (!factory->DiscoverTarget(ip, name)) {
        return TRACE_RETURN(GC_ERR_TIMEOUT, kFunction);
    }
    return GC_ERR_SUCCESS;
}

int CTLC::GetDeviceRecord(const char* interfaceName, const char* deviceName,
                          gvcp::DISCOVERY_ACK& record) {
    static const char* kFunction = "CTLC::GetDeviceRecord";
    HoldSystemFactory();
    if (interfaceName == nullptr || deviceName == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    std::shared_ptr<CDeviceFactory> factory = CSystemFactory::OpenShared(interfaceName);
    // An unknown bus and an unknown camera give the same error; the trace does not tell them
    // apart.
    if (!factory || !factory->FindRecord(deviceName, record)) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    return GC_ERR_SUCCESS;
}

int CTLC::ProbeDevice(const char* interfaceName, const char* deviceName, uint32_t* privilege) {
    static const char* kFunction = "CTLC::ProbeDevice";
    HoldSystemFactory();
    if (interfaceName == nullptr || deviceName == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    std::shared_ptr<CDeviceFactory> factory = CSystemFactory::OpenShared(interfaceName);
    gvcp::DISCOVERY_ACK record;
    if (!factory || !factory->FindRecord(deviceName, record)) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    // Only the record is needed, so no CDevice is created. The returned status is translated below
    // into the GC_ERR codes.
    const uint16_t status = factory->ProbeControl(record, privilege);
    if (status == 0) {
        return GC_ERR_SUCCESS;
    }
    if (status == GVCP_HELD_NO_MSG) {
        return TRACE_RETURN(GC_ERR_TIMEOUT, kFunction);
    }
    // The GEV code goes through HeldStatus to get the form that ProbeControl's status is compared
    // in.
    if (status == gvcp::HeldStatus(gvcp::GEV_STATUS_ACCESS_DENIED)) {
        return TRACE_RETURN(GC_ERR_ACCESS_DENIED, kFunction);
    }
    return TRACE_RETURN(GC_ERR_ERROR, kFunction);
}

void CloseOpenedDevice(CDevice* device) {
    if (device == nullptr) {
        return;
    }
    // Fetched first, since the device cannot be asked once it is deleted. The release comes last
    // because the device borrows the manager until its destructor has finished.
    CNICManager* manager = device->GetTheNIC();
    delete device;
    if (manager != nullptr) {
        manager->Release();
    }
}
