// The library-wide error reporter: internal components record reports (object,
// function, line, 32-bit code); clients read the newest one through
// Portix_GetLastError / Portix_GetLastErrorInfo. One instance per process, reached
// through GetErrorReporter(); any thread may report, clear or pop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#pragma pack(push, 1)
struct error_reportTAG {
    char object[128];
    char function[128];
    uint32_t line;
    uint32_t code;
};
#pragma pack(pop)
static_assert(sizeof(error_reportTAG) == 264);

// Report codes used by the library (class bits, facility, code).
enum : uint32_t {
    ERR_NO_HIDDEN_MEMORY = 0x40010001u,
    ERR_GVCP_COMMUNICATION = 0x800F0000u,
    ERR_GVCP_BAD_PARAMETER = 0x80020000u,
    ERR_ALREADY_GRABBING = 0xC0030001u,
    ERR_NO_VALID_CONFIGURATION = 0xC0030002u,
    ERR_NO_GRAB_MEMORY = 0xC0030003u,
    ERR_ILLEGAL_PACKET_SIZE = 0xC0030004u,
    ERR_LOST_HEARTBEAT = 0x80030005u,
    ERR_NO_HYPERLANE_NIC = 0x80050001u,
    ERR_NO_HYPERLANE_REGISTRY = 0x80050002u,
    ERR_HYPERLANE_DRIVER_START = 0xC0050003u,
    ERR_SOCKET_OPEN = 0xC0FF0001u,
    ERR_THREAD_START = 0xC0FF0002u,
    ERR_OUT_OF_MEMORY = 0xC0FF0003u,
    ERR_BUFFER_TOO_SMALL = 0x80FF0004u,
    ERR_BAD_PARAMETER = 0x80FF0005u,
    ERR_BAD_OBJECT = 0x80FF0006u,
    ERR_NO_LINK = 0x80FF0007u,
    ERR_NO_DEVICE = 0x80FF0008u,
    ERR_FEATURE = 0x80FF0009u,  // PORTIX_FEATURE_ERROR of the feature interface
};

// Report code of a GVCP acknowledge status as read from the packet (little-endian
// word of the big-endian field, e.g. 0x0380 for GigE Vision 0x8003).
constexpr uint32_t GvcpStatusReportCode(uint16_t swappedStatus) {
    return ERR_GVCP_COMMUNICATION | swappedStatus;
}

class ErrorReporter {
public:
    ErrorReporter();
    ErrorReporter(const ErrorReporter&) = delete;
    ErrorReporter& operator=(const ErrorReporter&) = delete;

    bool ReportError(const char* objectName, const char* functionName, uint32_t line,
                     uint32_t code);
    void ClearError();
    bool PopErrorReport(error_reportTAG& out);
    void ClearAllErrors();

    uint32_t GetLastCode() const;
    // The message-table text of a code, or "(Unknown Error Code)".
    static const char* LookupMessage(uint32_t code);
    // Pops the newest report and formats it; null when none, when buffer is null or the
    // text does not fit with its terminator (the report is consumed in those cases too).
    char* FormatLastErrorInfo(char* buffer, unsigned long size);
    size_t HistorySize() const;

private:
    mutable std::mutex m_lock;
    uint32_t m_lastCode = 0;
    std::unique_ptr<error_reportTAG> m_current;
    std::vector<std::unique_ptr<error_reportTAG>> m_history;  // newest at the back
};

ErrorReporter& GetErrorReporter();

// Shorthand for components: report with this source line.
#define REPORT_ERROR(object, function, code) \
    GetErrorReporter().ReportError((object), (function), __LINE__, (code))

extern "C" {
__attribute__((visibility("default"))) unsigned long Portix_GetLastError();
__attribute__((visibility("default"))) char* Portix_GetLastErrorInfo(char* buffer,
                                                                     unsigned long size);
}
