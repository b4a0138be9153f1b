// The tool's commands. Each runs one parsed command line, appends what it prints to out
// (main writes it to standard output), and returns the exit status; failures are thrown as
// CCliError (or a GenICam exception from the node map). Single-threaded.
#pragma once

#include <string>

#include "tools/portix/CommandLine.h"

namespace portixcli {

class CCamera;

int RunCommand(const CLI_OPTIONS& options, std::string& out);

int RunList(const CLI_OPTIONS& options, std::string& out);
int RunCameraCommand(const CLI_OPTIONS& options, std::string& out);  // info ... set
int RunGrab(CCamera& camera, const CLI_OPTIONS& options, std::string& out);
int RunSetup(const CLI_OPTIONS& options, std::string& out);
int RunConfig(const CLI_OPTIONS& options, std::string& out);

}  // namespace portixcli
