#include "tools/portix/Session.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "platform/Adapters.h"
#include "tools/portix/CliError.h"
#include "tools/portix/DescriptionFile.h"
#include "tools/portix/TextFormat.h"

namespace portixcli {

namespace {

// Bootstrap registers of every GigE Vision camera.
constexpr uint32_t kSerialNumberAddress = 0x00D8;
constexpr uint32_t kSerialNumberSize = 16;
constexpr uint32_t kPrimaryApplicationIp = 0x0A14;

// Names are fetched with a growing buffer: the name functions report a short buffer but
// not the size they need.
template <class Fetch>
std::string FetchName(const Fetch& fetch, const std::string& what) {
    for (uint32_t capacity = 256; capacity <= 65536; capacity *= 4) {
        std::string buffer(capacity, '\0');
        uint32_t size = capacity;
        const int32_t status = fetch(buffer.data(), &size);
        if (status == GC_ERR_SUCCESS) {
            buffer.resize(buffer.find('\0') == std::string::npos ? capacity - 1
                                                                 : buffer.find('\0'));
            return buffer;
        }
        if (status != GC_ERR_INVALID_BUFFER_SIZE) {
            Check(status, what);
        }
    }
    throw CCliError(what + ": the name is too long");
}

// An info result as text, through the size-query protocol; false on failure.
template <class Query>
bool InfoTextOf(const Query& query, std::string& text) {
    uint32_t size = 0;
    int32_t type = 0;
    if (query(&type, nullptr, &size) != GC_ERR_INVALID_BUFFER_SIZE || size == 0 || size > 65536) {
        return false;
    }
    std::string buffer(size, '\0');
    if (query(&type, buffer.data(), &size) != GC_ERR_SUCCESS || type != INFO_DATATYPE_STRING) {
        return false;
    }
    buffer.resize(std::min<size_t>(size, buffer.size()));
    const size_t end = buffer.find('\0');
    text = end == std::string::npos ? buffer : buffer.substr(0, end);
    return true;
}

}  // namespace

void CheckPort(int32_t status, const std::string& what) {
    if (status != GC_ERR_SUCCESS) {
        throw CCliError(what + ": " + PortFailureText(status, Portix_GetLastPortStatus()),
                        PortFailureExit(status));
    }
}

// ---- CFlatPort -----------------------------------------------------------------------

void CFlatPort::Read(void* buffer, int64_t address, int64_t length) {
    if (address < 0 || length < 0 || length > UINT32_MAX) {
        GENICAM_THROW(AccessException, "Failure reading device data: bad range");
    }
    uint32_t size = static_cast<uint32_t>(length);
    const int32_t status = GCReadData(m_port, static_cast<uint64_t>(address), buffer, &size);
    if (status != GC_ERR_SUCCESS) {
        GENICAM_THROW(AccessException, "Failure reading device data at ",
                      FormatHex32(static_cast<uint64_t>(address)), ": ",
                      PortFailureText(status, Portix_GetLastPortStatus()));
    }
}

void CFlatPort::Write(const void* buffer, int64_t address, int64_t length) {
    if (address < 0 || length < 0 || length > UINT32_MAX) {
        GENICAM_THROW(AccessException, "Failure writing device data: bad range");
    }
    uint32_t size = static_cast<uint32_t>(length);
    const int32_t status = GCWriteData(m_port, static_cast<uint64_t>(address), buffer, &size);
    if (status != GC_ERR_SUCCESS) {
        GENICAM_THROW(AccessException, "Failure writing device data at ",
                      FormatHex32(static_cast<uint64_t>(address)), ": ",
                      PortFailureText(status, Portix_GetLastPortStatus()));
    }
}

// ---- CTransportLayer ---------------------------------------------------------------

CTransportLayer::CTransportLayer() {
    Check(TLOpen(&m_handle), "cannot open the transport layer");
}

CTransportLayer::~CTransportLayer() {
    TLClose(m_handle);
}

std::vector<std::string> CTransportLayer::InterfaceNames() {
    uint32_t count = 0;
    Check(TLGetNumInterfaces(m_handle, &count), "cannot list the buses");
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        names.push_back(
            FetchName([&](char* buffer,
                          uint32_t* size) { return TLGetInterfaceName(m_handle, i, buffer, size); },
                      "cannot read the name of bus " + std::to_string(i)));
    }
    return names;
}

// ---- CInterface --------------------------------------------------------------------

CInterface::CInterface(CTransportLayer& tl, const std::string& name) : m_name(name) {
    Check(TLOpenInterface(tl.Handle(), name.c_str(), &m_handle), "cannot open bus " + name);
}

CInterface::~CInterface() {
    TLCloseInterface(m_handle);
}

std::vector<std::string> CInterface::DeviceNames() {
    uint32_t count = 0;
    Check(TLGetNumDevices(m_handle, &count), "cannot search bus " + m_name + " for cameras");
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        // An empty acknowledge counts as a device but has no name.
        try {
            names.push_back(FetchName(
                [&](char* buffer, uint32_t* size) {
                    return TLGetDeviceName(m_handle, i, buffer, size);
                },
                "cannot read the name of camera " + std::to_string(i) + " on " + m_name));
        } catch (const CCliError&) {
            continue;
        }
    }
    return names;
}

bool CInterface::DeviceInfoText(const std::string& device, int32_t cmd, std::string& text) {
    return InfoTextOf(
        [&](int32_t* type, void* buffer, uint32_t* size) {
            return TLGetDeviceInfo(m_handle, device.c_str(), cmd, type, buffer, size);
        },
        text);
}

// ---- CCamera -----------------------------------------------------------------------

CCamera::CCamera(std::unique_ptr<CInterface> bus, const std::string& name, int32_t access)
    : m_bus(std::move(bus)), m_name(name) {
    const int32_t status = TLOpenDevice(m_bus->Handle(), name.c_str(), access, &m_handle);
    if (status != GC_ERR_SUCCESS) {
        // A failed privilege write leaves the device open.
        if (m_handle != nullptr) {
            DevClose(m_handle);
        }
        Check(status, "cannot open camera " + name);
    }
    if (DevGetPort(m_handle, &m_port) != GC_ERR_SUCCESS) {
        m_port = m_handle;
    }
    uint32_t held = 0;
    m_control = InfoUint32(DEVICE_INFO_PRIVILEGE_HELD, held) && held == DEVICE_ACCESS_CONTROL;
}

CCamera::~CCamera() {
    DevClose(m_handle);
}

bool CCamera::InfoText(int32_t cmd, std::string& text) const {
    return InfoTextOf([&](int32_t* type, void* buffer,
                          uint32_t* size) { return DevGetInfo(m_handle, cmd, type, buffer, size); },
                      text);
}

bool CCamera::InfoUint32(int32_t cmd, uint32_t& value) const {
    int32_t type = 0;
    uint32_t size = sizeof(value);
    return DevGetInfo(m_handle, cmd, &type, &value, &size) == GC_ERR_SUCCESS &&
           type == INFO_DATATYPE_UINT && size == sizeof(value);
}

std::string CCamera::Url() const {
    char buffer[2048] = {};
    uint32_t size = sizeof(buffer) - 1;
    const int32_t status = GCGetURL(m_port, buffer, &size, 1);
    if (status == GC_ERR_TIMEOUT) {
        throw CCliError("cannot read the description file URL: the camera did not answer (timeout)",
                        EXIT_NOT_ANSWERING);
    }
    Check(status, "cannot read the description file URL");
    return buffer;
}

int32_t CCamera::TryRead(uint32_t address, uint8_t* buffer, uint32_t length) const {
    uint32_t size = length;
    return GCReadData(m_port, address, buffer, &size);
}

void CCamera::Read(uint32_t address, uint8_t* buffer, uint32_t length) const {
    CheckPort(TryRead(address, buffer, length),
              "cannot read " + std::to_string(length) + " bytes at " + FormatHex32(address));
}

void CCamera::Write(uint32_t address, const uint8_t* buffer, uint32_t length) const {
    uint32_t size = length;
    const int32_t status = GCWriteData(m_port, address, buffer, &size);
    const std::string what =
        "cannot write " + std::to_string(length) + " bytes at " + FormatHex32(address);
    if (status == GC_ERR_ACCESS_DENIED && !m_control) {
        throw CCliError(what + ": " + HeldElsewhereText());
    }
    CheckPort(status, what);
}

std::string CCamera::ControllerIp() const {
    // The primary application's address register; cameras that do not have it refuse.
    uint8_t raw[4] = {};
    if (TryRead(kPrimaryApplicationIp, raw, sizeof(raw)) != GC_ERR_SUCCESS) {
        return std::string();
    }
    const uint32_t ip =
        (uint32_t{raw[0]} << 24) | (uint32_t{raw[1]} << 16) | (uint32_t{raw[2]} << 8) | raw[3];
    return ip != 0 ? FormatIpv4(ip) : std::string();
}

std::string CCamera::HeldElsewhereText() const {
    const std::string controller = ControllerIp();
    return "another host holds control of the camera" +
           (controller.empty() ? std::string() : " (at " + controller + ")") +
           "; it can be read, not changed, until that host lets go";
}

bool CCamera::IsLost() const {
    uint8_t lost = 0;
    int32_t type = 0;
    uint32_t size = sizeof(lost);
    return DevGetInfo(m_handle, DEVICE_INFO_LOST, &type, &lost, &size) == GC_ERR_SUCCESS &&
           lost != 0;
}

std::string CCamera::SerialNumber() const {
    char text[kSerialNumberSize + 1] = {};
    if (TryRead(kSerialNumberAddress, reinterpret_cast<uint8_t*>(text), kSerialNumberSize) !=
        GC_ERR_SUCCESS) {
        return std::string();
    }
    return std::string(text, strnlen(text, kSerialNumberSize));
}

// ---- Listing and opening -------------------------------------------------------------

std::string ResolveBus(const std::vector<std::string>& buses, const std::string& argument) {
    if (std::find(buses.begin(), buses.end(), argument) != buses.end()) {
        return argument;
    }
    // A bus is named after its adapter's description (the alias, or else the interface name):
    // an interface name or an alias alone picks the bus of that adapter.
    std::vector<std::string> descriptions{argument};
    platform::ADAPTER_INFO adapter;
    if (platform::FindAdapterByName(argument, adapter)) {
        descriptions.push_back(adapter.description.substr(0, adapter.description.find(" - ")));
        descriptions.push_back(adapter.name);
    }
    for (const std::string& bus : buses) {
        const size_t slash = bus.find('\\');
        const std::string tail = slash == std::string::npos ? bus : bus.substr(slash + 1);
        if (std::find(descriptions.begin(), descriptions.end(), tail) != descriptions.end()) {
            return bus;
        }
    }
    std::string known;
    for (const std::string& bus : buses) {
        known += (known.empty() ? "" : ", ") + bus;
    }
    throw CCliError("no bus '" + Printable(argument) + "' (" +
                    (known.empty() ? std::string("there are none") : "buses: " + Printable(known)) +
                    ")");
}

int BusLinkState(const std::string& bus) {
    const size_t slash = bus.find('\\');
    platform::ADAPTER_INFO adapter;
    if (slash == std::string::npos ||
        !platform::FindAdapterByName(bus.substr(slash + 1), adapter)) {
        return -1;
    }
    return adapter.up ? 1 : 0;
}

CAMERA_LISTING ListCameras(CTransportLayer& tl, const std::string& onlyBus) {
    CAMERA_LISTING listing;
    listing.buses = tl.InterfaceNames();
    if (!onlyBus.empty()) {
        listing.buses = {ResolveBus(listing.buses, onlyBus)};
    }
    for (const std::string& bus : listing.buses) {
        CInterface iface(tl, bus);
        for (const std::string& name : iface.DeviceNames()) {
            listing.devices.push_back(DEVICE_ENTRY{bus, name});
        }
    }
    return listing;
}

bool LookupDeviceIp(CTransportLayer& tl, const DEVICE_ENTRY& entry, uint32_t& ip) {
    CInterface iface(tl, entry.bus);
    std::string text;
    return iface.DeviceInfoText(entry.name, DEVICE_INFO_IP_TEXT, text) && ParseIpv4(text, ip);
}

bool LookupDeviceSerial(CTransportLayer& tl, const DEVICE_ENTRY& entry, std::string& serial) {
    try {
        CCamera camera(std::make_unique<CInterface>(tl, entry.bus), entry.name, DEVICE_ACCESS_NONE);
        serial = camera.SerialNumber();
        return !serial.empty();
    } catch (const CCliError&) {
        return false;
    }
}

bool DeviceAnswersControl(CTransportLayer& tl, const DEVICE_ENTRY& entry) {
    CInterface iface(tl, entry.bus);
    uint32_t access = 0;
    uint32_t size = sizeof(access);
    int32_t type = 0;
    return TLGetDeviceInfo(iface.Handle(), entry.name.c_str(), DEVICE_INFO_ACCESS_STATUS, &type,
                           &access, &size) != GC_ERR_TIMEOUT;
}

namespace {

// The camera at ipHostOrder, found by a unicast discovery on one of the buses; null when
// none answered.
std::unique_ptr<CCamera> OpenCameraAt(CTransportLayer& tl, uint32_t ipHostOrder,
                                      const std::string& onlyBus, int32_t access) {
    std::vector<std::string> buses = tl.InterfaceNames();
    if (!onlyBus.empty()) {
        if (std::find(buses.begin(), buses.end(), onlyBus) == buses.end()) {
            return nullptr;  // the broadcast path says what is wrong with the name
        }
        buses = {onlyBus};
    }
    for (const std::string& bus : buses) {
        auto iface = std::make_unique<CInterface>(tl, bus);
        char name[1024] = {};
        uint32_t size = sizeof(name);
        if (Portix_DiscoverDevice(iface->Handle(), htonl(ipHostOrder), name, &size) ==
            GC_ERR_SUCCESS) {
            return std::make_unique<CCamera>(std::move(iface), name, access);
        }
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<CCamera> OpenCamera(CTransportLayer& tl, const std::string& deviceArgument,
                                    const std::string& onlyBus, int32_t access) {
    const DEVICE_SELECTOR selector = ParseDeviceSelector(deviceArgument);
    if (selector.kind == ESelectorKind::Ip) {
        if (std::unique_ptr<CCamera> camera = OpenCameraAt(tl, selector.ip, onlyBus, access)) {
            return camera;
        }
    }
    const CAMERA_LISTING listing = ListCameras(tl, onlyBus);
    std::string error;
    const int index = SelectDevice(
        selector, listing.devices,
        [&](const DEVICE_ENTRY& entry, uint32_t& ip) { return LookupDeviceIp(tl, entry, ip); },
        error,
        [&](const DEVICE_ENTRY& entry, std::string& serial) {
            return LookupDeviceSerial(tl, entry, serial);
        });
    if (index < 0) {
        throw CCliError(Printable(error));
    }
    const DEVICE_ENTRY& entry = listing.devices[static_cast<size_t>(index)];
    return std::make_unique<CCamera>(std::make_unique<CInterface>(tl, entry.bus), entry.name,
                                     access);
}

std::string LoadDescription(const CCamera& camera, std::string* url) {
    const std::string where = camera.Url();
    if (url != nullptr) {
        *url = where;
    }
    std::string xml;
    std::string error;
    const bool loaded = FetchDescription(
        where,
        [&](uint32_t address, uint8_t* buffer, uint32_t length, std::string& readError) {
            uint32_t size = length;
            const int32_t status = GCReadData(camera.Port(), address, buffer, &size);
            if (status != GC_ERR_SUCCESS) {
                readError = "cannot read the description file (" + std::to_string(length) +
                            " bytes at " + FormatHex32(address) +
                            "): " + PortFailureText(status, Portix_GetLastPortStatus());
                return false;
            }
            return true;
        },
        xml, error);
    if (!loaded) {
        throw CCliError(Printable(error));
    }
    return xml;
}

}  // namespace portixcli
