// 'portix setup lanedrive': the dedicated-NIC driver and the adapter models it runs on.
#pragma once

#include <string>

#include "tools/portix/CommandLine.h"

namespace portixcli {

// Runs options.lanedriveArguments (status | install | uninstall | add IF | remove IF);
// failures throw CCliError.
int RunLanedriveSetup(const CLI_OPTIONS& options, std::string& out);

}  // namespace portixcli
