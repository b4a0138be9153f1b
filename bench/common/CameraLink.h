// The private link that a benchmark's virtual cameras run on, found together with the camera
// program: both or neither, with the reason when neither.
#pragma once

#include <memory>
#include <string>

#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

namespace benchcommon {

struct CAMERA_LINK {
    std::unique_ptr<testsupport::CVethLink> link;  // null when error is set
    std::string vcam;                              // the camera program
    std::string error;
};

inline CAMERA_LINK OpenCameraLink() {
    CAMERA_LINK result;
    result.error = testsupport::NetNamespaceUnavailableReason();
    if (!result.error.empty()) {
        return result;
    }
    result.vcam = testsupport::VcamProgramPath();
    if (result.vcam.empty()) {
        result.error = "the vcam program is not built";
        return result;
    }
    auto link = std::make_unique<testsupport::CVethLink>();
    if (!link->IsValid()) {
        result.error = "veth pair could not be set up";
        return result;
    }
    result.link = std::move(link);
    return result;
}

}  // namespace benchcommon
