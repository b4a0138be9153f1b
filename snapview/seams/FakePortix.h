// An in-process stand-in for the Portix flat interface: interfaces with their cameras, each
// camera with its information texts, a register and memory space (big-endian words, as a
// camera holds them), a description-file URL; the transport layer with its own URL and
// memory. Every call can be made to fail with any status code, by function name, optionally
// only for a given interface or device name and after a number of successful calls. Calls
// are counted. Handles are distinct objects that stay known after closing, so a second close
// gives GC_ERR_INVALID_HANDLE as the library does. Thread-safe (one lock).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "snapview/seams/PortixApi.h"

namespace snapview {

class CFakePortix final : public IPortixApi {
public:
    struct FAKE_DEVICE {
        std::string name;
        std::map<int32_t, std::string> info;  // DevGetInfo texts by command
        std::string url;
        std::map<uint64_t, uint8_t> memory;
    };

    CFakePortix();
    ~CFakePortix() override;

    void AddInterface(const std::string& name);
    // The device is added to the interface of that name (added first when new).
    void AddDevice(const std::string& interfaceName, const std::string& deviceName);
    void SetInfo(const std::string& deviceName, int32_t cmd, const std::string& text);
    // The device answers the command with GC_ERR_INVALID_ID from then on.
    void RemoveInfo(const std::string& deviceName, int32_t cmd);
    void SetUrl(const std::string& deviceName, const std::string& url);
    void SetMemory(const std::string& deviceName, uint64_t address, const std::string& bytes);
    // A 32-bit register, stored big-endian.
    void SetRegister(const std::string& deviceName, uint64_t address, uint32_t value);
    uint32_t Register(const std::string& deviceName, uint64_t address) const;
    void RemoveDevice(const std::string& interfaceName, const std::string& deviceName);
    void SetTransportLayerUrl(const std::string& url);
    void SetTransportLayerMemory(uint64_t address, const std::string& bytes);

    // The next calls of function (its flat-interface name) whose name argument matches
    // (interface name, device name; empty matches all) fail with status: after skip
    // matching calls succeed, times calls fail (-1: all of them from then on).
    void Inject(const std::string& function, GC_ERROR status, const std::string& match = "",
                int skip = 0, int times = 1);
    void ClearInjections();

    int Calls(const std::string& function) const;
    // Device handles open now.
    int OpenDevices() const;
    // The fake's handle of a device handle's camera name; empty when not a device handle.
    std::string DeviceNameOf(DEV_HANDLE hDevice) const;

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

private:
    enum EKind { KIND_TL, KIND_INTERFACE, KIND_DEVICE };
    struct FAKE_INTERFACE {
        std::string name;
        std::vector<std::string> devices;
    };
    struct FAKE_HANDLE {
        EKind kind;
        bool open = true;
        std::string name;  // interface or device name
    };
    struct INJECTION {
        std::string function;
        GC_ERROR status;
        std::string match;
        int skip;
        int times;
    };

    GC_ERROR Enter(const char* function, const std::string& name);
    FAKE_HANDLE* Find(void* handle, EKind kind);
    FAKE_INTERFACE* FindInterface(const std::string& name);
    FAKE_DEVICE& Device(const std::string& name);
    // The memory behind a port handle (transport layer or device); null when not a port.
    std::map<uint64_t, uint8_t>* PortMemory(void* handle, std::string& name);
    static GC_ERROR CopyText(const std::string& text, void* buffer, uint32_t* size);

    mutable std::mutex m_lock;
    std::vector<FAKE_INTERFACE> m_interfaces;
    std::map<std::string, FAKE_DEVICE> m_devices;
    std::list<FAKE_HANDLE> m_handles;
    std::vector<INJECTION> m_injections;
    std::map<std::string, int> m_calls;
    std::string m_tlUrl;
    std::map<uint64_t, uint8_t> m_tlMemory;
};

}  // namespace snapview
