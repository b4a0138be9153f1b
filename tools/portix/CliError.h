// The tool's failures: one line for the user and the exit status. Commands throw it; main
// prints "portix: <message>" and exits with the status. Status names of the flat interface
// and of GigE Vision acknowledges are spelled here too, because a client sees only numbers.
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

// GigE Vision acknowledge statuses as the standard numbers them (0x8003).
inline constexpr uint32_t kGevStatusNoMessage = 0x800B;
inline constexpr uint32_t kGevStatusAccessDenied = 0x8006;
// "GEV_STATUS_INVALID_ADDRESS"; "GEV_STATUS_0x8042" for a code the standard does not name.
std::string GevStatusName(uint32_t gevStatus);

// Why a port access failed, for a message: "the camera did not answer (timeout)", "the
// camera refused it: GEV_STATUS_WRITE_PROTECT (0x8004, register is write-protected)".
// gevStatus is what Portix_GetLastPortStatus reported for the access.
std::string PortFailureText(int32_t status, uint32_t gevStatus);
// EXIT_NOT_ANSWERING for a timeout, else EXIT_FAILED.
int PortFailureExit(int32_t status);

// Text from a camera or another outside source, safe for a terminal: control bytes
// (C0, DEL and the C1 range of UTF-8) become \xNN, a backslash stays a backslash. Valid
// UTF-8 otherwise passes unchanged.
std::string Printable(const std::string& text);

}  // namespace portixcli
