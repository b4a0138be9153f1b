// What a camera window is built from, prepared on the management worker: the handles, the
// device's identity for the title, and the node maps (or the text of why they could not be
// set up). Also opening a device from the main window's tree.
#pragma once

#include <memory>
#include <string>

#include "snapview/nodemaps/NodeMaps.h"
#include "snapview/seams/PortixApi.h"

namespace snapview {

struct DEVICE_IDENTITY {
    bool known = false;  // all three texts were answered
    std::string vendor;
    std::string model;
    std::string mac;
};

struct CAMERA_SETUP {
    TL_HANDLE tl = nullptr;
    DEV_HANDLE device = nullptr;
    uint32_t channel = 0;
    // The device as the main window knows it: interface name and device name.
    std::string deviceKey;
    DEVICE_IDENTITY identity;
    std::unique_ptr<CAMERA_NODEMAPS> maps;  // null when the set-up failed
    std::string error;                      // why, for the "Error" box
};

// "<vendor>::<model>::MAC<mac> [Video stream <channel>]", or "Unnamed Device" when the
// device did not answer all three texts.
std::string WindowTitle(const DEVICE_IDENTITY& identity, uint32_t channel);

// DevGetInfo items 1, 2 and 7.
DEVICE_IDENTITY ReadIdentity(IPortixApi& api, DEV_HANDLE hDevice);

// The key of a device in the window set.
std::string DeviceKey(const std::string& interfaceName, const std::string& deviceName);

// Reads the identity and sets up the node maps; failures end up in error.
CAMERA_SETUP PrepareCamera(IPortixApi& api, TL_HANDLE tl, DEV_HANDLE device, uint32_t channel,
                           const std::string& deviceKey, const XML_LOADER_OPTIONS& options);

// Opens the device through its interface (opened and closed again around it). Throws
// CSnapviewError with "Failed to open interface", "Failed to open device" or "Failed to close
// interface" and the status name; a device opened before a failure to close the interface is
// closed again.
DEV_HANDLE OpenDeviceForWindow(IPortixApi& api, TL_HANDLE tl, const std::string& interfaceName,
                               const std::string& deviceName);

}  // namespace snapview
