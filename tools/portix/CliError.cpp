/*
 * Turns the status numbers of the flat interface and of GigE Vision acknowledges into names,
 * messages and exit codes, and makes text from outside printable. Check wraps a failed status in
 * an exception, while PortFailureText weighs the flat status and the acknowledge code of one
 * access against each other. GevStatusName and PortFailureText search the same constant table,
 * kGevStatuses, so a row added there serves both.
 */
#include "tools/portix/CliError.h"

#include <cstdio>

#include "portix/errors/GCStatus.h"

namespace portixcli {

std::string StatusName(int32_t status) {
    static const char* const kNames[] = {"GC_ERR_SUCCESS",         "GC_ERR_INVALID_BUFFER_SIZE",
                                         "GC_ERR_INVALID_HANDLE",  "GC_ERR_INVALID_ID",
                                         "GC_ERR_ACCESS_DENIED",   "GC_ERR_NO_DATA",
                                         "GC_ERR_ERROR",           "GC_ERR_INVALID_PARAMETER",
                                         "GC_ERR_TIMEOUT",         "GC_ERR_INVALID_FILENAME",
                                         "GC_ERR_INVALID_ADDRESS", "GC_ERR_FILE_IO"};
    // The negated code is the index, so the names must follow the codes down from 0 without a gap:
    // -8 gives kNames[8], "GC_ERR_TIMEOUT". Codes outside the range would index past the array and
    // are printed as numbers instead.
    if (status <= 0 && status >= GC_ERR_FILE_IO) {
        return kNames[-status];
    }
    return "status " + std::to_string(status);
}

void Check(int32_t status, const std::string& what) {
    if (status != GC_ERR_SUCCESS) {
        throw CCliError(what + ": " + StatusName(status));
    }
}

namespace {

struct GEV_STATUS_TEXT {
    uint32_t code;
    const char* name;
    const char* meaning;
};

const GEV_STATUS_TEXT kGevStatuses[] = {
    {0x8001, "GEV_STATUS_NOT_IMPLEMENTED", "command not implemented"},
    {0x8002, "GEV_STATUS_INVALID_PARAMETER", "invalid parameter"},
    {0x8003, "GEV_STATUS_INVALID_ADDRESS", "no register at that address"},
    {0x8004, "GEV_STATUS_WRITE_PROTECT", "register is write-protected"},
    {0x8005, "GEV_STATUS_BAD_ALIGNMENT", "badly aligned address or size"},
    {0x8006, "GEV_STATUS_ACCESS_DENIED", "access denied"},
    {0x8007, "GEV_STATUS_BUSY", "camera busy"},
    {0x8008, "GEV_STATUS_LOCAL_PROBLEM", "local problem"},
    {0x8009, "GEV_STATUS_MSG_MISMATCH", "answer does not match the request"},
    {0x800A, "GEV_STATUS_INVALID_PROTOCOL", "invalid protocol version"},
    {0x800B, "GEV_STATUS_NO_MSG", "no answer"},
    {0x800C, "GEV_STATUS_PACKET_UNAVAILABLE", "packet unavailable"},
    {0x800D, "GEV_STATUS_DATA_OVERRUN", "internal memory overrun"},
    {0x800E, "GEV_STATUS_INVALID_HEADER", "invalid header"},
    {0x800F, "GEV_STATUS_WRONG_CONFIG", "wrong configuration"},
    {0x8FFF, "GEV_STATUS_ERROR", "unspecified error"},
};

std::string Hex4(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04X", value & 0xFFFFu);
    return text;
}

}  // namespace

std::string GevStatusName(uint32_t gevStatus) {
    for (const GEV_STATUS_TEXT& entry : kGevStatuses) {
        if (entry.code == gevStatus) {
            return entry.name;
        }
    }
    return "GEV_STATUS_" + Hex4(gevStatus);
}

std::string PortFailureText(int32_t status, uint32_t gevStatus) {
    // A missing answer can show in either number: as the status itself, or as a failed status with
    // the no-message acknowledge. Both are tested before the table, so the user reads of a timeout
    // and not of a refusal.
    if (status == GC_ERR_TIMEOUT ||
        (status != GC_ERR_SUCCESS && gevStatus == kGevStatusNoMessage)) {
        return "the camera did not answer (timeout)";
    }
    for (const GEV_STATUS_TEXT& entry : kGevStatuses) {
        if (entry.code == gevStatus && gevStatus != kGevStatusNoMessage) {
            return std::string("the camera refused it: ") + entry.name + " (" + Hex4(gevStatus) +
                   ", " + entry.meaning + ")";
        }
    }
    // A code without a row still counts as a refusal: 0x8042 gives "GEV_STATUS_0x8042". With 0
    // there is no acknowledge code to report, and the flat status has to explain the failure.
    if (gevStatus != 0) {
        return "the camera refused it: " + GevStatusName(gevStatus);
    }
    return StatusName(status);
}

int PortFailureExit(int32_t status) {
    return status == GC_ERR_TIMEOUT ? EXIT_NOT_ANSWERING : EXIT_FAILED;
}

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
        // being below 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        // U+0080..U+009F arrive as C2 80..C2 9F: terminals act on them like C0 controls.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) {
            // Reading the second byte also moves i past it, so the pair C2 9B comes out as the
            // single \x9B.
            const unsigned shown = c1 ? static_cast<unsigned char>(text[++i]) : byte;
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", shown);
            out += escaped;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

}  // namespace portixcli
