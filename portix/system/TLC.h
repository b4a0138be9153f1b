// CTLC, the transport-layer system object: one per process (GetTLC), owning the
// transport layer's register space; the seven persistent registers live in the per-user
// registry store. The lower layers never reach up to it: it hands the system factory a
// reader (TLCSettingsReader) that every adapter manager built from then on keeps, and the
// components working through a manager read the registers with it at the moment of use.
// Per-thread overrides (CTLCOverride) change what that thread reads through TLCRegVal,
// without touching other threads or the stored values.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "portix/device/HandleBase.h"
#include "portix/errors/GCStatus.h"
#include "portix/protocol/TransportSettings.h"

class CDevice;
class CSystemFactory;
namespace gvcp {
struct DISCOVERY_ACK;
}

constexpr const char* kTLCRegistryKey = "Software\\Corvane\\Portix\\Parameters";
constexpr const char* kTLCXmlUrl = "file:TLCGigE_VORN_v1_0.xml";

struct REGISTER_INFO {
    uint32_t size = 4;
    bool readable = true;
    bool writable = true;
    void (*changeHook)() = nullptr;
    std::atomic<uint32_t> value{0};  // every register is one 32-bit integer
    const char* name = "";

    REGISTER_INFO() = default;
    REGISTER_INFO(const REGISTER_INFO& other);
    REGISTER_INFO& operator=(const REGISTER_INFO& other);
};

// Float registers travel through the port as 32-bit floats and are stored truncated.
// Negative and NaN inputs store 0; inputs past 2^32 - 1 store 0xFFFFFFFF.
uint32_t TLCFloatToRegister(float value);
bool TLCIsFloatRegister(uint32_t address);

class CTLC : public CHandleBase {
public:
    CTLC();
    ~CTLC() override;
    CTLC(const CTLC&) = delete;
    CTLC& operator=(const CTLC&) = delete;

    unsigned long Release();
    void InitializeInternalRegisters();

    // The stored integer, or this thread's innermost live override of it.
    uint32_t GetRegVal(uint32_t address) const;
    void SetRegVal(uint32_t address, uint32_t value);

    int ReadData(void* buffer, int* address, int* size);
    int WriteData(void* buffer, int* address, int* size);
    int GetTLXML(char* buffer, unsigned* size);

    static void RA_ResetStats() {}

    // Buses and devices. Failures are traced under "CTLC::" + the method's name. The bus list
    // is rebuilt by GetNumInterfaces and GetInterfaceName; each device call opens the bus anew.
    int GetNumInterfaces(unsigned* count);
    // size is the capacity of buffer (not written back).
    int GetInterfaceName(unsigned index, char* buffer, unsigned size);
    // A fresh discovery on the bus.
    int GetNumDevices(const char* interfaceName, unsigned* count);
    // Names in ascending byte order, from a discovery younger than 3 s.
    int GetDeviceName(const char* interfaceName, unsigned index, char* buffer, unsigned size);
    // Opens the named camera; its heartbeat runs when TLC_REGISTER_HEARTBEAT_MGMT is set. The
    // device holds a reference to its bus's manager: close it with CloseOpenedDevice.
    int OpenDevice(const char* interfaceName, const char* deviceName, void** handle);
    // A unicast discovery to ip (network order) on the bus: the camera's name, which opens
    // without a broadcast for 3 s. GC_ERR_TIMEOUT when nothing answered.
    int DiscoverDevice(const char* interfaceName, uint32_t ip, std::string& name);
    // The discovery record of a named camera, without opening it.
    int GetDeviceRecord(const char* interfaceName, const char* deviceName,
                        gvcp::DISCOVERY_ACK& record);
    // Whether the named camera answers control requests: one read of its privilege register
    // (host order into *privilege). GC_ERR_TIMEOUT when it does not answer, GC_ERR_ACCESS_DENIED
    // when it refuses, GC_ERR_ERROR for any other failure.
    int ProbeDevice(const char* interfaceName, const char* deviceName, uint32_t* privilege);

    // The reference-counted system factory object.
    static CSystemFactory* GetSystemFactory();
    // Releases one reference; the remaining count.
    static unsigned long ReleaseSystemFactory();

    static std::atomic<unsigned long> m_Ref;

private:
    void LoadFromRegistry();
    void SaveToRegistry() const;
    void PersistRegister(uint32_t address) const;

    // Takes this object's reference to the system factory the first time it is needed.
    void HoldSystemFactory();

    std::map<uint32_t, REGISTER_INFO> m_registers;
    std::atomic<bool> m_holdsSystemFactory{false};
};

// Destroys a device opened by CTLC::OpenDevice and gives back its reference to the manager.
void CloseOpenedDevice(CDevice* device);

CTLC* GetTLC();
unsigned long ReleaseTLC();
// The current instance, or null; does not count a reference.
CTLC* CurrentTLC();
// Destroys the current instance whatever its count (what TLClose does).
void DestroyTLC();

// Register value for components: the current instance's value (with this thread's
// overrides), or the default when no instance exists. Never creates an instance.
uint32_t TLCRegVal(uint32_t address);
// A reader for the lower layers that reads through TLCRegVal at the moment of use.
TransportSettingsReader TLCSettingsReader();

// Overrides one register for the calling thread while the object lives. Overrides of
// the same register nest; destroying them in any order restores the right value.
// Never persisted, invisible to other threads.
class CTLCOverride {
public:
    CTLCOverride(uint32_t address, uint32_t value);
    ~CTLCOverride();
    CTLCOverride(const CTLCOverride&) = delete;
    CTLCOverride& operator=(const CTLCOverride&) = delete;

private:
    uint64_t m_token;
};
