/*
 * Turns status codes into the text used to report a failed call. Codes run downwards from 0, so
 * the negated code is the index into kNames, and the table must keep the order of the codes: -2
 * picks GC_ERR_INVALID_HANDLE.
 */
#include "snapview/app/Status.h"

namespace snapview {

const char* StatusName(GC_ERROR status) {
    static const char* const kNames[] = {"GC_ERR_SUCCESS",         "GC_ERR_INVALID_BUFFER_SIZE",
                                         "GC_ERR_INVALID_HANDLE",  "GC_ERR_INVALID_ID",
                                         "GC_ERR_ACCESS_DENIED",   "GC_ERR_NO_DATA",
                                         "GC_ERR_ERROR",           "GC_ERR_INVALID_PARAMETER",
                                         "GC_ERR_TIMEOUT",         "GC_ERR_INVALID_FILENAME",
                                         "GC_ERR_INVALID_ADDRESS", "GC_ERR_FILE_IO"};
    // Checked before indexing; for an unknown code FlatError's text ends after the colon and
    // space.
    if (status > 0 || status < GC_ERR_FILE_IO) {
        return "";
    }
    return kNames[-status];
}

std::string FlatError(const std::string& what, GC_ERROR status) {
    return what + ": " + StatusName(status);
}

}  // namespace snapview
