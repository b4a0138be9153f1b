// portix: GigE Vision cameras from the shell, through the Portix flat interface.
#include <cstdio>
#include <string>

#include "genicam/GCException.h"
#include "portix/api/Portix.h"
#include "tools/portix/CliError.h"
#include "tools/portix/CommandLine.h"
#include "tools/portix/Commands.h"
#include "tools/portix/IpCommand.h"

int main(int argc, char** argv) {
    using namespace portixcli;
    if (IsIpCommandLine(argc, argv)) {
        return RunIpTool(argc, argv);
    }
    CLI_OPTIONS options;
    std::string error;
    if (!ParseCommandLine(argc, argv, options, error)) {
        std::fprintf(stderr, "portix: %s\nTry 'portix --help'.\n", error.c_str());
        return EXIT_USAGE;
    }
    std::string out;
    int status = EXIT_FAILED;
    try {
        status = RunCommand(options, out);
    } catch (const CCliError& e) {
        error = e.what();
        status = e.ExitStatus();
    } catch (const GenICam::GenericException& e) {
        error = e.GetDescription();
        // A node access that failed because the camera stopped answering.
        if (Portix_GetLastPortStatus() == kGevStatusNoMessage) {
            status = EXIT_NOT_ANSWERING;
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    // What a command printed before failing (grab's summary) still goes out.
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0 && error.empty()) {
        error = "cannot write the output";
        status = EXIT_FAILED;
    }
    if (!error.empty()) {
        // Messages may quote what a camera sent: no control byte reaches the terminal.
        std::fprintf(stderr, "portix: %s: %s\n", CommandName(options.command),
                     Printable(error).c_str());
    }
    return status;
}
