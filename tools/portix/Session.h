// The tool's hold on the transport layer, through the flat C interface only, as any client
// program has it: the transport layer open for the whole run, the buses and the cameras on
// them listed once, and the camera that a DEVICE argument names opened. Every handle is
// closed by its owner's destructor, in reverse order. Single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "genicam/GenApi.h"
#include "portix/api/Portix.h"
#include "tools/portix/DeviceSelector.h"

namespace portixcli {

// A GenICam port over a camera's (or the transport layer's) register port. Failures raise
// AccessException naming the address and the status.
class CFlatPort : public GenApi::IPort {
public:
    explicit CFlatPort(PORT_HANDLE port) : m_port(port) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

private:
    PORT_HANDLE m_port;
};

// Throws CCliError("<what>: <why>") for a failed GCReadData/GCWriteData on a device, naming
// the status the camera answered (or that it did not answer: exit status 4).
void CheckPort(int32_t status, const std::string& what);

// The transport layer, open for the tool's whole run.
class CTransportLayer {
public:
    CTransportLayer();  // throws CCliError when the transport layer cannot be opened
    ~CTransportLayer();
    CTransportLayer(const CTransportLayer&) = delete;
    CTransportLayer& operator=(const CTransportLayer&) = delete;

    TL_HANDLE Handle() const { return m_handle; }
    // Rebuilds the bus list and returns its names.
    std::vector<std::string> InterfaceNames();

private:
    TL_HANDLE m_handle = nullptr;
};

// One bus, opened for the listing or for a camera on it; closed by the destructor.
class CInterface {
public:
    CInterface(CTransportLayer& tl, const std::string& name);
    ~CInterface();
    CInterface(const CInterface&) = delete;
    CInterface& operator=(const CInterface&) = delete;

    IF_HANDLE Handle() const { return m_handle; }
    const std::string& Name() const { return m_name; }
    // Runs a discovery and returns the device names in the transport layer's order.
    std::vector<std::string> DeviceNames();
    // A text item of DevGetInfo, asked through a temporary open of the device.
    bool DeviceInfoText(const std::string& device, int32_t cmd, std::string& text);

private:
    IF_HANDLE m_handle = nullptr;
    std::string m_name;
};

// An opened camera and the bus it was opened on (which it owns, so the bus outlives the
// device handle). DevClose in the destructor also ends its data streams.
class CCamera {
public:
    CCamera(std::unique_ptr<CInterface> bus, const std::string& name, int32_t access);
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    DEV_HANDLE Handle() const { return m_handle; }
    PORT_HANDLE Port() const { return m_port; }
    const std::string& Name() const { return m_name; }
    const std::string& BusName() const { return m_bus->Name(); }

    // DevGetInfo text and 4-byte values; false when the item cannot be had.
    bool InfoText(int32_t cmd, std::string& text) const;
    bool InfoUint32(int32_t cmd, uint32_t& value) const;
    std::string Url() const;  // the first description-file URL; throws on failure
    void Read(uint32_t address, uint8_t* buffer, uint32_t length) const;  // throws
    void Write(uint32_t address, const uint8_t* buffer, uint32_t length) const;
    // GCReadData's status, without throwing.
    int32_t TryRead(uint32_t address, uint8_t* buffer, uint32_t length) const;

    // Whether opening got control privilege; without it another host holds control and
    // the camera refuses writes.
    bool HasControl() const { return m_control; }
    // The address of the host that holds control, as the camera reports it; empty when it
    // does not say.
    std::string ControllerIp() const;
    // "another host holds control of the camera (at 10.0.0.1)".
    std::string HeldElsewhereText() const;
    // The heartbeat went unanswered for a whole heartbeat timeout.
    bool IsLost() const;
    // The serial number from the camera's bootstrap registers; empty when unreadable.
    std::string SerialNumber() const;

private:
    std::unique_ptr<CInterface> m_bus;
    DEV_HANDLE m_handle = nullptr;
    PORT_HANDLE m_port = nullptr;
    std::string m_name;
    bool m_control = false;
};

// Every camera on every bus (or on the one bus named), in the order 'portix list' numbers
// them. Each bus listed costs a discovery broadcast on it. Throws when the named bus does
// not exist.
struct CAMERA_LISTING {
    std::vector<std::string> buses;
    std::vector<DEVICE_ENTRY> devices;
};
CAMERA_LISTING ListCameras(CTransportLayer& tl, const std::string& onlyBus = std::string());

// The IP address (host order) of a listed camera, from its discovery answer; false when it
// cannot be had.
bool LookupDeviceIp(CTransportLayer& tl, const DEVICE_ENTRY& entry, uint32_t& ip);
// The serial number of a listed camera (a short open of it); false when it cannot be had.
bool LookupDeviceSerial(CTransportLayer& tl, const DEVICE_ENTRY& entry, std::string& serial);

// The bus that a --bus argument names: a bus name as listed, or an interface name or alias
// alone ("eth1" for "Filter\eth1"). Throws when there is no such bus.
std::string ResolveBus(const std::vector<std::string>& buses, const std::string& argument);

// The link state of the adapter behind a bus: 1 up, 0 down, -1 unknown.
int BusLinkState(const std::string& bus);
// Whether a listed camera answers control requests (one request, one timeout at most).
bool DeviceAnswersControl(CTransportLayer& tl, const DEVICE_ENTRY& entry);

// Lists the cameras, resolves the DEVICE argument and opens the camera (access: a
// DEVICE_ACCESS value). Throws CCliError with the reason when there is no such camera or it
// cannot be opened. An IP address is first looked for with a discovery sent to that address
// alone, bus by bus; only when no camera answers there are the buses searched by broadcast.
std::unique_ptr<CCamera> OpenCamera(CTransportLayer& tl, const std::string& deviceArgument,
                                    const std::string& onlyBus = std::string(),
                                    int32_t access = DEVICE_ACCESS_NONE);

// Reads the camera's description file: its URL, then camera memory, unzipped when zipped.
std::string LoadDescription(const CCamera& camera, std::string* url = nullptr);

}  // namespace portixcli
