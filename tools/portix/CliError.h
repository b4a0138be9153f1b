// The tool's failures: one line for the user and the exit status. Commands throw it; main
// prints "portix: <message>" and exits with the status. Status names of the flat interface
// are spelled here too, because a client sees only the numbers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tools/portix/CommandLine.h"

namespace portixcli {

class CCliError : public std::runtime_error {
public:
    explicit CCliError(const std::string& message, int exitStatus = EXIT_FAILED)
        : std::runtime_error(message), m_exitStatus(exitStatus) {}
    int ExitStatus() const { return m_exitStatus; }

private:
    int m_exitStatus;
};

// "GC_ERR_TIMEOUT"; "status -42" outside the known codes.
std::string StatusName(int32_t status);

// Throws CCliError("<what>: <status name>") unless status is GC_ERR_SUCCESS.
void Check(int32_t status, const std::string& what);

}  // namespace portixcli
