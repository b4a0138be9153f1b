// Device configuration files (.dcf): the values of a camera's writable integer, boolean and
// floating-point features, one XML element per feature in the node map's order, written
// and read back through the node map so that every value passes its own text conversion
// and verification.
//
//   <CameraDeviceConfiguration><Integer Name="Width">640</Integer>...
//
// A feature that fails (a GenICam exception) is reported through the error callback and
// the run goes on with the next one; a file that cannot be written, read or understood ends
// the run with failure. UI thread (the node map is the window's).
#pragma once

#include <functional>
#include <string>

#include "genicam/GenApi.h"

namespace snapview {

// What a run shows while it works: the progress dialog, or nothing in tests.
class IDevCfgProgress {
public:
    virtual ~IDevCfgProgress() = default;
    virtual void SetRange(int count) = 0;
    virtual void Step() = 0;
    virtual void SetText(const std::string& text) = 0;
};

// Shows one error text to the user (a box captioned with the program's name).
using DevCfgErrorSink = std::function<void(const std::string& text)>;

bool ExportDeviceConfiguration(const std::string& path, GenApi::INodeMap& nodeMap,
                               IDevCfgProgress& progress, const DevCfgErrorSink& showError);

// Sets each feature of the file that exists in the map with read-write access, in file
// order; others are skipped without a message.
bool ImportDeviceConfiguration(const std::string& path, GenApi::INodeMap& nodeMap,
                               IDevCfgProgress& progress, const DevCfgErrorSink& showError);

}  // namespace snapview
