// The device search and the change poll of the main window, as plain functions over the
// flat interface: they run on the management worker and return what the UI thread then
// shows (the tree, the tooltips, the counts) together with the first failure's text. A
// failure ends the search where it happened; what was found up to then is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "snapview/seams/PortixApi.h"

namespace snapview {

// Images of the device tree, in the order of its image list.
enum ETreeImage : int {
    IMAGE_COMPUTER = 0,
    IMAGE_GROUP = 1,
    IMAGE_INTERFACE = 2,
    IMAGE_DEVICE_FREE = 3,
    IMAGE_DEVICE_CONTROLLED = 4,  // another program holds the control channel
    IMAGE_DEVICE_INACCESSIBLE = 5,
};

struct SEARCH_DEVICE {
    std::string name;
    int image = IMAGE_DEVICE_FREE;
    bool openable = true;  // carries a device entry
    std::string tooltip;   // empty: none
};

struct SEARCH_INTERFACE {
    std::string fullName;  // as Portix names it
    std::string group;     // before the first backslash (the whole name without one)
    std::string label;     // after it
    std::vector<SEARCH_DEVICE> devices;
};

struct SEARCH_RESULT {
    TL_HANDLE tl = nullptr;
    bool rootInserted = false;
    std::string computerName;
    uint32_t interfaceCount = 0;
    std::vector<uint32_t> deviceCounts;
    std::vector<SEARCH_INTERFACE> interfaces;
    std::string error;  // empty when the search ran to its end
};

// Splits an interface name at its first backslash.
void SplitInterfaceName(const std::string& name, std::string& group, std::string& label);

// Closes previous (when not null) and searches anew.
SEARCH_RESULT SearchDevices(IPortixApi& api, TL_HANDLE previous, const std::string& computerName);

// The tooltip text and tree image of one device, read through a second interface handle.
// Failures are not reported: they leave the tooltip empty or mark the device inaccessible.
// Throws CSnapviewError("Failed to close interface: ...") when that second handle does not
// close.
void ProbeDevice(IPortixApi& api, TL_HANDLE tl, const std::string& interfaceName,
                 SEARCH_DEVICE& device);

// True when the number of interfaces or of devices on one of them differs from the last
// search's counts.
bool ConfigurationChanged(IPortixApi& api, TL_HANDLE tl, uint32_t interfaceCount,
                          const std::vector<uint32_t>& deviceCounts);

// Text of a fixed-size answer buffer: up to its first NUL, never past its end.
std::string BoundedText(const char* buffer, size_t size);

}  // namespace snapview
