/*
 * Walks the transport layer from interfaces to devices and collects names, tooltips and access
 * states into a plain result, and later tells whether the counts still match. SearchDevices opens
 * each interface, lists its devices and hands each one to ProbeDevice, which opens the interface a
 * second time to look at that device. Failed calls become exceptions through Check, and
 * SearchDevices turns them into the result's error text. The transport layer handle is returned
 * open in the result; the caller owns it and passes it back as previous at the next search.
 */
#include "snapview/mainwnd/DeviceSearch.h"

#include <cstring>
#include <map>

#include "snapview/app/Status.h"

namespace snapview {

namespace {

constexpr uint32_t kNameSize = 128;
constexpr uint32_t kInfoSize = 256;
constexpr uint32_t kUrlSize = 512;
constexpr uint64_t kPrivilegeRegister = 0x0A00;
constexpr uint64_t kSerialRegisters[] = {0x00D8, 0x00DC, 0x00E0, 0x00E4};

void Check(GC_ERROR status, const char* what) {
    if (status != GC_ERR_SUCCESS) {
        throw CSnapviewError(FlatError(what, status));
    }
}

// Leaves text as it was when the call fails, so the return value must be tested before text is
// used.
bool Info(IPortixApi& api, DEV_HANDLE device, int32_t cmd, std::string& text) {
    char buffer[kInfoSize] = {};
    uint32_t size = sizeof(buffer);
    int32_t type = 0;
    if (api.DevGetInfo(device, cmd, &type, buffer, &size) != GC_ERR_SUCCESS) {
        return false;
    }
    text = BoundedText(buffer, sizeof(buffer));
    return true;
}

// The tooltip is all or nothing for the five info texts and the URL: one failed read returns an
// empty string. The serial number is exempt from this, since its reads are not checked.
std::string Tooltip(IPortixApi& api, DEV_HANDLE device, const std::string& name) {
    std::string vendor, model, version, tlType, ip;
    char url[kUrlSize] = {};
    uint32_t urlSize = sizeof(url);
    if (!Info(api, device, DEVICE_INFO_VENDOR, vendor) ||
        !Info(api, device, DEVICE_INFO_MODEL, model) ||
        !Info(api, device, DEVICE_INFO_VERSION, version) ||
        !Info(api, device, DEVICE_INFO_TLTYPE, tlType) ||
        !Info(api, device, DEVICE_INFO_IP_TEXT, ip) ||
        api.GCGetURL(device, url, &urlSize, 1) != GC_ERR_SUCCESS) {
        return std::string();
    }
    // Four words of the serial number register block, as characters (a read that fails
    // leaves zeros, which end the text like the camera's own padding).
    std::string serial;
    // The registers are 4 bytes apart, so the four answers join to a text of up to 16 characters,
    // cut at its first NUL afterwards.
    for (const uint64_t address : kSerialRegisters) {
        char bytes[4] = {};
        uint32_t size = sizeof(bytes);
        api.GCReadData(device, address, bytes, &size);
        serial.append(bytes, sizeof(bytes));
    }
    serial = BoundedText(serial.data(), serial.size());
    return name + "\n\nVendor: " + vendor + "\nModel: " + model + "\nVersion: " + version +
           "\nID: " + serial + "\nIP: " + ip + "\nXML: " + BoundedText(url, sizeof(url));
}

}  // namespace

// memchr looks no further than size, so a buffer filled to its last byte without a NUL is taken
// whole instead of being read past its end.
std::string BoundedText(const char* buffer, size_t size) {
    const void* end = std::memchr(buffer, '\0', size);
    return std::string(buffer, end ? static_cast<const char*>(end) - buffer : size);
}

// Only the first backslash splits: "A\B\C" gives group "A" and label "B\C". Without one, group and
// label are equal, which SearchDevices uses to recognise such a name when it rebuilds it.
void SplitInterfaceName(const std::string& name, std::string& group, std::string& label) {
    const size_t slash = name.find('\\');
    if (slash == std::string::npos) {
        group = label = name;
    } else {
        group = name.substr(0, slash);
        label = name.substr(slash + 1);
    }
}

// Expects device.name to be set and fills in the image, the openable flag and the tooltip. Once
// the interface is open, the success and the failure branch both run on to the close at the end,
// so an inaccessible device does not keep the handle.
void ProbeDevice(IPortixApi& api, TL_HANDLE tl, const std::string& interfaceName,
                 SEARCH_DEVICE& device) {
    IF_HANDLE iface = nullptr;
    if (api.TLOpenInterface(tl, interfaceName.c_str(), &iface) != GC_ERR_SUCCESS) {
        // Without a handle nothing can be read: the device is not accessible.
        device.image = IMAGE_DEVICE_INACCESSIBLE;
        device.openable = false;
        return;
    }
    DEV_HANDLE handle = nullptr;
    if (api.TLOpenDevice(iface, device.name.c_str(), DEVICE_ACCESS_NONE, &handle) ==
        GC_ERR_SUCCESS) {
        device.tooltip = Tooltip(api, handle, device.name);
        uint8_t bytes[4] = {};
        uint32_t size = sizeof(bytes);
        const GC_ERROR read = api.GCReadData(handle, kPrivilegeRegister, bytes, &size);
        // The register arrives with its highest byte first: 00 00 00 02 reads as 2.
        const uint32_t privilege = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                                   uint32_t{bytes[2]} << 8 | bytes[3];
        if (read != GC_ERR_SUCCESS || privilege == 1) {
            device.image = IMAGE_DEVICE_INACCESSIBLE;
            device.openable = false;
        } else if (privilege == 2) {
            // The bytes just read are written back unchanged, as a trial of write access. Success
            // shows the device as free, failure as controlled; in both cases it stays openable.
            // The size is set again because the read was given a pointer to it.
            size = sizeof(bytes);
            device.image =
                api.GCWriteData(handle, kPrivilegeRegister, bytes, &size) == GC_ERR_SUCCESS
                    ? IMAGE_DEVICE_FREE
                    : IMAGE_DEVICE_CONTROLLED;
        } else {
            device.image = IMAGE_DEVICE_FREE;
        }
        // The device was opened through this interface handle, so it is closed before the
        // interface.
        api.DevClose(handle);
    } else {
        device.image = IMAGE_DEVICE_INACCESSIBLE;
        device.openable = false;
    }
    Check(api.TLCloseInterface(iface), "Failed to close interface");
}

SEARCH_RESULT SearchDevices(IPortixApi& api, TL_HANDLE previous, const std::string& computerName) {
    SEARCH_RESULT result;
    result.computerName = computerName;
    // The old transport layer is closed before a new one is opened, and previous must not be used
    // by the caller after this.
    if (previous != nullptr) {
        api.TLClose(previous);
    }
    try {
        Check(api.TLOpen(&result.tl), "Failed to open Portix");
        Check(api.TLGetNumInterfaces(result.tl, &result.interfaceCount),
              "Failed to get the number of the interfaces");
        // Set once the interface count is known. A failure before this point yields a result
        // without a root, and the tree then stays empty.
        result.rootInserted = true;
        for (uint32_t i = 0; i < result.interfaceCount; ++i) {
            char name[kNameSize] = {};
            uint32_t size = sizeof(name);
            Check(api.TLGetInterfaceName(result.tl, i, name, &size),
                  "Failed to obtain interface name");
            SEARCH_INTERFACE iface;
            SplitInterfaceName(BoundedText(name, sizeof(name)), iface.group, iface.label);
            // The name is rebuilt from the two labels, as the tree items show them.
            iface.fullName =
                iface.group == iface.label ? iface.group : iface.group + "\\" + iface.label;
            // Stored before the interface is opened, so a failure further on still leaves it in
            // the result. The reference item stays valid through this pass because the vector
            // grows again only in the next one.
            result.interfaces.push_back(iface);
            SEARCH_INTERFACE& item = result.interfaces.back();

            IF_HANDLE handle = nullptr;
            Check(api.TLOpenInterface(result.tl, item.fullName.c_str(), &handle),
                  "Failed to open interface");
            uint32_t count = 0;
            Check(api.TLGetNumDevices(handle, &count), "Failed to get the number of the devices");
            // Counts are added in interface order, so index i here is interface i when
            // ConfigurationChanged compares them.
            result.deviceCounts.push_back(count);
            for (uint32_t j = 0; j < count; ++j) {
                char deviceName[kNameSize] = {};
                uint32_t deviceSize = sizeof(deviceName);
                Check(api.TLGetDeviceName(handle, j, deviceName, &deviceSize),
                      "Failed to obtain device name");
                SEARCH_DEVICE device;
                device.name = BoundedText(deviceName, sizeof(deviceName));
                // The device is added before it is probed, so it is kept even when ProbeDevice
                // throws.
                item.devices.push_back(device);
                ProbeDevice(api, result.tl, item.fullName, item.devices.back());
            }
            Check(api.TLCloseInterface(handle), "Failed to close interface");
        }
    } catch (const CSnapviewError& error) {
        result.error = error.what();
    }
    return result;
}

// A call that fails counts as a change too. With saved counts of {1, 2}, a second interface that
// now reports 3 devices, or cannot be opened, returns true.
bool ConfigurationChanged(IPortixApi& api, TL_HANDLE tl, uint32_t interfaceCount,
                          const std::vector<uint32_t>& deviceCounts) {
    uint32_t count = 0;
    if (api.TLGetNumInterfaces(tl, &count) != GC_ERR_SUCCESS || count != interfaceCount) {
        return true;
    }
    for (uint32_t i = 0; i < deviceCounts.size(); ++i) {
        char name[kNameSize] = {};
        uint32_t size = sizeof(name);
        IF_HANDLE iface = nullptr;
        uint32_t devices = 0;
        if (api.TLGetInterfaceName(tl, i, name, &size) != GC_ERR_SUCCESS ||
            api.TLOpenInterface(tl, BoundedText(name, sizeof(name)).c_str(), &iface) !=
                GC_ERR_SUCCESS) {
            return true;
        }
        const GC_ERROR status = api.TLGetNumDevices(iface, &devices);
        // Closed before the status is looked at, so the handle is released on the early return as
        // well.
        api.TLCloseInterface(iface);
        if (status != GC_ERR_SUCCESS || devices != deviceCounts[i]) {
            return true;
        }
    }
    return false;
}

}  // namespace snapview
