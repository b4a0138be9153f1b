/*
 * Records failures as reports and hands them back newest first, as raw records or as formatted
 * text. ReportError makes the new report current and pushes the previous one onto a history stack;
 * PopErrorReport takes the current one first, then the top of the stack. The last code is kept
 * apart from the reports: popping or discarding them leaves it alone, while ClearError zeroes it
 * and keeps them. One mutex guards this state, and the C functions at the end share a single
 * reporter.
 */
#include "portix/errors/ErrorReporter.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/Trace.h"

namespace {

struct MessageEntry {
    uint32_t code;
    const char* text;
};

// Keyed by class bits A and B, facility and code; bits 29-24 take no part in the lookup.
constexpr MessageEntry kMessages[] = {
    {0x40010001u, "Portix DLL - No Hidden Memory Found"},
    {0x800F0000u, "GVCP Communication Error, code:"},
    {0x80020000u, "GVCP API Bad Parameter Error, code:"},
    {0xC0030001u, "Portix DLL - Trying to start grabbing on an already grabbing NIC"},
    {0xC0030002u,
     "Portix DLL - Image Stream Init - cannot read a valid configuration from the board's flash"},
    {0xC0030003u, "Portix DLL - Not enough Memory for image grabbing"},
    {0xC0030004u, "Portix DLL - Illegal packet size"},
    {0x80030005u, "Portix DLL - Lost heartbeat while grabbing"},
    {0x80050001u, "Hyperlane - No Hyperlane-supported NIC is installed"},
    {0x80050002u, "Hyperlane - No registry keys for this NIC were found"},
    {0xC0050003u, "Hyperlane - Driver unable to start"},
    {0xC0FF0001u, "System - Failed to open socket"},
    {0xC0FF0002u, "System - Failed to start thread (Out of Memory)"},
    {0xC0FF0003u, "System - Out of Memory"},
    {0x80FF0004u, "System - Invalid image buffer allocation (too small)"},
    {0x80FF0005u, "System - Bad Parameter"},
    {0x80FF0006u, "System - Attempted to use a bad object (construction failed)"},
    {0x80FF0007u, "System - There is no Link up on the NIC"},
    {0x80FF0008u, "System - There was no Device Found"},
    {0x80FF0009u,
     "System - A camera feature could not be used (see Portix_FeatureGetLastErrorText)"},
    {0x800F0380u, "GVCP Error - Invalid Address"},
    {0x800F0480u, "GVCP Error - Register is Write-Protected"},
    {0x800F0580u, "GVCP Error - Badly aligned Address offset or Data size"},
    {0x800F0680u, "GVCP Error - Access Denied"},
    {0x800F0780u, "GVCP Error - Busy"},
    {0x800F0880u, "GVCP Error - Local Problem"},
    {0x800F0980u, "GVCP Error - Message Mismatch"},
    {0x800F0A80u, "GVCP Error - Invalid Protocol Version"},
    {0x800F0B80u, "GVCP Error - No Message (Timeout)"},
    {0x800F0C80u, "GVCP Error - Packet Unavailable"},
    {0x800F0D80u, "GVCP Error - Internal Memory Overrun"},
    {0x800F0E80u, "GVCP Error - Invalid Header"},
    {0x800FFF8Fu, "GVCP Error - General Error (Non-specified)"},
};

// Keeps bits 31-30 and 23-0: 0xA00F0380, for example, masks to 0x800F0380 and finds the
// invalid-address text.
constexpr uint32_t kLookupMask = 0xC0FFFFFFu;

// Copies at most 127 characters and terminates them, so a 200-character name loses its tail. A
// null text leaves the field untouched, which reads as an empty name because ReportError passes
// zeroed fields.
void CopyName(char (&field)[128], const char* text) {
    if (text == nullptr) {
        return;
    }
    std::strncpy(field, text, sizeof(field) - 1);
    field[sizeof(field) - 1] = '\0';
}

}  // namespace

ErrorReporter::ErrorReporter() = default;

bool ErrorReporter::ReportError(const char* objectName, const char* functionName, uint32_t line,
                                uint32_t code) {
    // Tracing comes before the checks, so a failure that cannot be stored, for lack of an object
    // name or memory, is still passed to the trace.
    platform::TraceLine(platform::TraceCategory::Portix, platform::kTraceFailures, 1024,
                        "CVXPORTIXEM: %s %s %u %u\n", objectName ? objectName : "(null)",
                        functionName ? functionName : "(null)", line, code);
    if (objectName == nullptr) {
        return false;
    }
    // Allocated before the lock is taken and without throwing: when memory runs out the caller
    // gets false, and the last code and stored reports stay as they were.
    std::unique_ptr<error_reportTAG> report(new (std::nothrow) error_reportTAG{});
    if (!report) {
        return false;
    }
    CopyName(report->object, objectName);
    CopyName(report->function, functionName);
    report->line = line;
    report->code = code;

    std::lock_guard<std::mutex> guard(m_lock);
    if (m_current) {
        m_history.push_back(std::move(m_current));
    }
    m_current = std::move(report);
    m_lastCode = code;
    return true;
}

void ErrorReporter::ClearError() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lastCode = 0;
    // The report is shelved rather than dropped: the last code is now 0, yet a later pop still
    // returns it.
    if (m_current) {
        m_history.push_back(std::move(m_current));
    }
}

bool ErrorReporter::PopErrorReport(error_reportTAG& out) {
    // The whole pop runs under the lock: a report made meanwhile on another thread can
    // neither be lost nor popped twice.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_current) {
        out = *m_current;
        m_current.reset();
        return true;
    }
    if (m_history.empty()) {
        return false;
    }
    // The back of the history is its newest report: after A, B and C are reported, pops yield C,
    // B, A.
    out = *m_history.back();
    m_history.pop_back();
    return true;
}

void ErrorReporter::ClearAllErrors() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_history.clear();
    m_current.reset();
}

uint32_t ErrorReporter::GetLastCode() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastCode;
}

size_t ErrorReporter::HistorySize() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_history.size() + (m_current ? 1 : 0);
}

const char* ErrorReporter::LookupMessage(uint32_t code) {
    for (const MessageEntry& entry : kMessages) {
        if ((entry.code & kLookupMask) == (code & kLookupMask)) {
            return entry.text;
        }
    }
    return "(Unknown Error Code)";
}

// Each call uses up the newest report, so repeated calls walk back through older ones. Null means
// that none was left or that the text could not be delivered.
char* ErrorReporter::FormatLastErrorInfo(char* buffer, unsigned long size) {
    error_reportTAG report{};
    if (!PopErrorReport(report)) {
        return nullptr;
    }
    // The record's names are NUL-terminated by construction; bound them anyway.
    const std::string object(report.object, strnlen(report.object, sizeof(report.object)));
    const std::string function(report.function, strnlen(report.function, sizeof(report.function)));

    std::string text;
    // These three conditions get a short text in place of the full record, and the older reports
    // are discarded with them. The pop has already released the mutex, so ClearAllErrors can take
    // it.
    if (report.code == ERR_NO_LINK || report.code == ERR_NO_HYPERLANE_NIC ||
        report.code == ERR_NO_DEVICE) {
        text = report.code == ERR_NO_LINK ? "Error - No Ethernet Link, Check Connections"
               : report.code == ERR_NO_HYPERLANE_NIC
                   ? "Error - No Hyperlane-supported NIC is installed"
                   : "No Device was found";
        ClearAllErrors();
    } else {
        const char* message = LookupMessage(report.code);
        const char* format =
            "Object: %s\nFunction: %s\nError Code: %8.8x\nError Message: %s\nLine #:%5.5d";
        // A first pass without a buffer measures the text, not counting its terminator. For 120
        // characters the string grows to 121 so that the second pass can write the terminator,
        // then is cut back to 120.
        const int needed = std::snprintf(nullptr, 0, format, object.c_str(), function.c_str(),
                                         report.code, message, static_cast<int>(report.line));
        if (needed < 0) {
            return nullptr;
        }
        text.resize(static_cast<size_t>(needed) + 1);
        std::snprintf(text.data(), text.size(), format, object.c_str(), function.c_str(),
                      report.code, message, static_cast<int>(report.line));
        text.resize(static_cast<size_t>(needed));
    }
    // The size must exceed the text length to leave room for the terminator: the 19 characters of
    // "No Device was found" need at least 20. Otherwise nothing is written.
    if (buffer == nullptr || text.size() >= size) {
        return nullptr;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

ErrorReporter& GetErrorReporter() {
    // Built on first use, which C++ guarantees happens once even when several threads arrive here
    // together.
    static ErrorReporter reporter;
    return reporter;
}

extern "C" unsigned long Portix_GetLastError() {
    return GetErrorReporter().GetLastCode();
}

extern "C" char* Portix_GetLastErrorInfo(char* buffer, unsigned long size) {
    return GetErrorReporter().FormatLastErrorInfo(buffer, size);
}
