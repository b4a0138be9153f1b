// 'portix ip': the IP configuration commands over Addrset's core. RunIp does the work over
// a given transport and adapter table (tests pass fakes); RunIpTool is the program's entry
// for a line that IsIpCommandLine recognised. Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "addrset/core/IpConfigurator.h"
#include "tools/portix/IpCommandLine.h"

namespace portixcli {

// Appends what the command prints to out and its failure to error; returns the exit status.
int RunIp(const IP_OPTIONS& options, addrset::CIpConfigurator& configurator,
          const std::vector<addrset::ADAPTER_ENTRY>& adapters, std::string& out,
          std::string& error);

// Parses, runs over the machine's adapters and UDP, prints; returns the exit status.
int RunIpTool(int argc, const char* const* argv);

}  // namespace portixcli
