/*
 * Opens a device and gathers what its camera window is built from. OpenDeviceForWindow reports
 * failure by throwing, whereas PrepareCamera turns a failed node map set-up into text, so its
 * caller gets a result that still carries the handles and the identity. ReadIdentity is all or
 * nothing, and WindowTitle relies on its known flag.
 */
#include "snapview/camwnd/CameraSetup.h"

#include "snapview/app/Status.h"
#include "snapview/mainwnd/DeviceSearch.h"

namespace snapview {

std::string WindowTitle(const DEVICE_IDENTITY& identity, uint32_t channel) {
    if (!identity.known) {
        return "Unnamed Device";
    }
    return identity.vendor + "::" + identity.model + "::MAC" + identity.mac + " [Video stream " +
           std::to_string(channel) + "]";
}

DEVICE_IDENTITY ReadIdentity(IPortixApi& api, DEV_HANDLE hDevice) {
    DEVICE_IDENTITY identity;
    std::string* fields[] = {&identity.vendor, &identity.model, &identity.mac};
    const int32_t commands[] = {DEVICE_INFO_VENDOR, DEVICE_INFO_MODEL, DEVICE_INFO_MAC_TEXT};
    for (int i = 0; i < 3; ++i) {
        // Buffer and size are set afresh on each pass, because the call gets the size by pointer
        // and may change it.
        char buffer[256] = {};
        uint32_t size = sizeof(buffer);
        if (api.DevGetInfo(hDevice, commands[i], nullptr, buffer, &size) != GC_ERR_SUCCESS) {
            // A new object is returned so that texts read on earlier passes are dropped.
            return DEVICE_IDENTITY{};
        }
        *fields[i] = BoundedText(buffer, sizeof(buffer));
    }
    identity.known = true;
    return identity;
}

std::string DeviceKey(const std::string& interfaceName, const std::string& deviceName) {
    // The separator keeps pairs apart that would otherwise join to the same text, such as "ab"
    // with "c" and "a" with "bc".
    return interfaceName + '\n' + deviceName;
}

CAMERA_SETUP PrepareCamera(IPortixApi& api, TL_HANDLE tl, DEV_HANDLE device, uint32_t channel,
                           const std::string& deviceKey, const XML_LOADER_OPTIONS& options) {
    CAMERA_SETUP setup;
    setup.tl = tl;
    setup.device = device;
    setup.channel = channel;
    setup.deviceKey = deviceKey;
    setup.identity = ReadIdentity(api, device);
    try {
        setup.maps = SetUpNodeMaps(api, tl, device, options);
    } catch (const CSnapviewError& error) {
        // maps is still null here, as the assignment never took place.
        setup.error = error.what();
    } catch (const GenICam::GenericException& error) {
        setup.error = error.GetDescription();
    }
    return setup;
}

DEV_HANDLE OpenDeviceForWindow(IPortixApi& api, TL_HANDLE tl, const std::string& interfaceName,
                               const std::string& deviceName) {
    IF_HANDLE iface = nullptr;
    if (const GC_ERROR status = api.TLOpenInterface(tl, interfaceName.c_str(), &iface)) {
        throw CSnapviewError(FlatError("Failed to open interface", status));
    }
    DEV_HANDLE device = nullptr;
    const GC_ERROR opened =
        api.TLOpenDevice(iface, deviceName.c_str(), DEVICE_ACCESS_NONE, &device);
    // Closed before either status is looked at, so the interface is released even when the device
    // did not open. If both calls fail, the open failure is the one reported.
    const GC_ERROR closed = api.TLCloseInterface(iface);
    if (opened != GC_ERR_SUCCESS) {
        throw CSnapviewError(FlatError("Failed to open device", opened));
    }
    if (closed != GC_ERR_SUCCESS) {
        api.DevClose(device);
        throw CSnapviewError(FlatError("Failed to close interface", closed));
    }
    return device;
}

}  // namespace snapview
