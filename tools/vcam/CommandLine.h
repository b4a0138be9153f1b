// The vcam program's command line, parsed into a camera configuration.
#pragma once

#include <string>

#include "tools/vcam/CameraConfig.h"

namespace vcam {

struct COMMAND_LINE {
    CAMERA_CONFIG config;
    bool help = false;
    bool version = false;
};

// False with a message for the user when the command line is not usable. --interface leaves
// the address to be read from the interface.
bool ParseCommandLine(int argc, const char* const* argv, COMMAND_LINE& out, std::string& error);
std::string UsageText();
std::string VersionText();  // "vcam 1.0.0\n"
// A subnet mask is ones followed by zeros (and not all zeros).
bool IsContiguousMask(uint32_t maskHostOrder);

}  // namespace vcam
