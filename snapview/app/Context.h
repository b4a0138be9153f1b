// What every Snapview window reaches: the flat interface, the prompts, the management
// worker, the device-sharing set and where description files are found. Owned by the
// application object (or a test), which outlives every window.
#pragma once

#include "snapview/app/ManagementWorker.h"
#include "snapview/camwnd/DeviceSharing.h"
#include "snapview/nodemaps/XmlLoader.h"
#include "snapview/seams/PortixApi.h"
#include "snapview/seams/Prompts.h"

namespace snapview {

struct SNAPVIEW_CONTEXT {
    IPortixApi& api;
    IPrompts& prompts;
    CManagementWorker& worker;
    CDeviceSharing& sharing;
    XML_LOADER_OPTIONS xml;
};

// The caption of Snapview's own boxes and windows.
inline constexpr const char* kProgramName = "KVS-Software";

}  // namespace snapview
