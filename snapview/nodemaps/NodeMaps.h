// The node maps of a camera window: the camera's (from the device's description file, on a
// _CCameraPort) and the transport layer's (from Portix's own description, on a _GrabberPort
// under "GrabberPort"), with the description text kept for the configuration dialog and the
// device's number of stream channels. Also the feature lookup that every mandatory feature
// access goes through. Built on the management worker, then handed to the UI thread.
#pragma once

#include <memory>
#include <string>

#include "genicam/GenApi.h"
#include "snapview/nodemaps/Ports.h"
#include "snapview/nodemaps/XmlLoader.h"

namespace snapview {

struct CAMERA_NODEMAPS {
    // The ports outlive the maps connected to them (members end in reverse order).
    std::unique_ptr<_CCameraPort> cameraPort;
    std::unique_ptr<_GrabberPort> grabberPort;
    std::unique_ptr<GenApi::CNodeMapRef> camera;
    std::unique_ptr<GenApi::CNodeMapRef> grabber;
    std::string deviceXml;
    std::string grabberXml;
    // "Device" when the camera's description has a node of that name, else "CameraPort".
    std::string cameraPortName;
    uint32_t streamChannels = 0;
};

// Loads both descriptions, builds and connects both maps and reads the number of stream
// channels (register 0x0904). Throws CSnapviewError or a GenICam exception.
std::unique_ptr<CAMERA_NODEMAPS> SetUpNodeMaps(IPortixApi& api, TL_HANDLE hTL, DEV_HANDLE hDevice,
                                               const XML_LOADER_OPTIONS& options);

// The node of that name; throws GenICam's generic exception "GenICam feature '<name>' is
// missing. Please update the XML file." when the map has none.
GenApi::INode* GetFeature(const GenApi::CNodeMapRef& map, const std::string& name);

// The integer node of that name; throws as GetFeature when it is missing and GenICam's
// logical-error exception when it is not an integer.
GenApi::IInteger* GetIntegerFeature(const GenApi::CNodeMapRef& map, const std::string& name);

}  // namespace snapview
