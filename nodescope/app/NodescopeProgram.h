// The nodescope program: a window around the feature explorer control, for a camera
// reached through Portix (DEVICE as the portix tool takes it: name, IP address, MAC
// address or index; --bus limits the search) or for a description file read against an
// in-memory register space (read-only). --set NAME=VALUE edits features as a user would
// (the window's own veto allows every edit), --screenshot renders the window to a PNG
// and exits. User-interface thread only.
#pragma once

#include <string>
#include <vector>

namespace nodescopeapp {

struct PROGRAM_OPTIONS {
    bool help = false;
    std::string device;
    std::string bus;
    std::string xmlFile;
    std::string screenshot;
    std::vector<std::pair<std::string, std::string>> edits;
};

// False with a message when the command line cannot be used.
bool ParseCommandLine(const std::vector<std::string>& args, PROGRAM_OPTIONS& options,
                      std::string& error);
std::string HelpText();

// The port name to connect: "Device" when the description has a node of that name,
// else its first Port node, else "Device".
std::string PortNameFor(const std::string& xml);

// Runs the program; the exit status (0 success, 1 failure, 2 unusable command line).
int RunNodescope(int argc, char** argv);

}  // namespace nodescopeapp
