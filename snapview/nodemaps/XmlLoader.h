// Loads the GenICam description file of a camera (device kind: a device handle) or of the
// transport layer (grabber kind: the transport-layer handle), as the handle's first URL names
// it: "local:<name>;<address>;<length>" reads camera memory with GCReadData (address and
// length in hexadecimal), "file:<name>" reads <root>/xml/Cameras/Vorn/<name> or
// <root>/xml/TransportLayers/Vorn/<name>, where root is $GENICAM_ROOT, else the folder of
// description files installed with the program. A URL that contains ".zip" names a zip
// archive whose first entry is the text.
//
// Everything in the URL comes from the camera: the file name must be a bare name (matched
// case-insensitively, since the URL is lower-cased), hexadecimal numbers are parsed strictly,
// lengths are capped at 64 MiB, a short read is an error, and a zip entry's size and checksum
// are verified. Failures throw CSnapviewError with the user's text. Any thread.
#pragma once

#include <functional>
#include <string>

#include "snapview/seams/PortixApi.h"

namespace snapview {

enum class EXmlKind { Device, Grabber };

inline constexpr uint64_t kMaxXmlBytes = 64ull << 20;

struct XML_LOADER_OPTIONS {
    // Used when GENICAM_ROOT is not set; empty: none.
    std::string fallbackRoot;
    // Called before a flat-interface failure is raised (the wait dialog hides).
    std::function<void()> beforeFlatError;
};

std::string LoadXml(IPortixApi& api, void* handle, EXmlKind kind,
                    const XML_LOADER_OPTIONS& options = {});

// "<root>/xml/<Cameras|TransportLayers>/Vorn", a separator added after root when missing.
std::string XmlFolder(const std::string& root, EXmlKind kind);

// True for a name that stays inside its folder: not empty, no separator of either kind,
// not "." or "..", no NUL.
bool IsBareFileName(const std::string& name);

}  // namespace snapview
