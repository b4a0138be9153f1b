#include "tools/portix/Session.h"

#include <algorithm>

#include "tools/portix/CliError.h"
#include "tools/portix/DescriptionFile.h"
#include "tools/portix/TextFormat.h"

namespace portixcli {

namespace {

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

// ---- CFlatPort -----------------------------------------------------------------------

void CFlatPort::Read(void* buffer, int64_t address, int64_t length) {
    if (address < 0 || length < 0 || length > UINT32_MAX) {
        GENICAM_THROW(AccessException, "Failure reading device data: bad range");
    }
    uint32_t size = static_cast<uint32_t>(length);
    const int32_t status = GCReadData(m_port, static_cast<uint64_t>(address), buffer, &size);
    if (status != GC_ERR_SUCCESS) {
        GENICAM_THROW(AccessException, "Failure reading device data at ",
                      FormatHex32(static_cast<uint64_t>(address)), ": ", StatusName(status));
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
                      FormatHex32(static_cast<uint64_t>(address)), ": ", StatusName(status));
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
    Check(GCGetURL(m_port, buffer, &size, 1), "cannot read the description file URL");
    return buffer;
}

void CCamera::Read(uint32_t address, uint8_t* buffer, uint32_t length) const {
    uint32_t size = length;
    Check(GCReadData(m_port, address, buffer, &size),
          "cannot read " + std::to_string(length) + " bytes at " + FormatHex32(address));
}

void CCamera::Write(uint32_t address, const uint8_t* buffer, uint32_t length) const {
    uint32_t size = length;
    Check(GCWriteData(m_port, address, buffer, &size),
          "cannot write " + std::to_string(length) + " bytes at " + FormatHex32(address));
}

// ---- Listing and opening -------------------------------------------------------------

CAMERA_LISTING ListCameras(CTransportLayer& tl, const std::string& onlyBus) {
    CAMERA_LISTING listing;
    listing.buses = tl.InterfaceNames();
    if (!onlyBus.empty()) {
        if (std::find(listing.buses.begin(), listing.buses.end(), onlyBus) == listing.buses.end()) {
            std::string known;
            for (const std::string& bus : listing.buses) {
                known += (known.empty() ? "" : ", ") + bus;
            }
            throw CCliError("no bus '" + onlyBus + "' (" +
                            (known.empty() ? std::string("there are none") : "buses: " + known) +
                            ")");
        }
        listing.buses = {onlyBus};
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

std::unique_ptr<CCamera> OpenCamera(CTransportLayer& tl, const std::string& deviceArgument,
                                    const std::string& onlyBus, int32_t access) {
    const CAMERA_LISTING listing = ListCameras(tl, onlyBus);
    std::string error;
    const int index = SelectDevice(
        ParseDeviceSelector(deviceArgument), listing.devices,
        [&](const DEVICE_ENTRY& entry, uint32_t& ip) { return LookupDeviceIp(tl, entry, ip); },
        error);
    if (index < 0) {
        throw CCliError(error);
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
                            " bytes at " + FormatHex32(address) + "): " + StatusName(status);
                return false;
            }
            return true;
        },
        xml, error);
    if (!loaded) {
        throw CCliError(error);
    }
    return xml;
}

}  // namespace portixcli
