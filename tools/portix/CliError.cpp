#include "tools/portix/CliError.h"

#include "portix/errors/GCStatus.h"

namespace portixcli {

std::string StatusName(int32_t status) {
    static const char* const kNames[] = {"GC_ERR_SUCCESS",         "GC_ERR_INVALID_BUFFER_SIZE",
                                         "GC_ERR_INVALID_HANDLE",  "GC_ERR_INVALID_ID",
                                         "GC_ERR_ACCESS_DENIED",   "GC_ERR_NO_DATA",
                                         "GC_ERR_ERROR",           "GC_ERR_INVALID_PARAMETER",
                                         "GC_ERR_TIMEOUT",         "GC_ERR_INVALID_FILENAME",
                                         "GC_ERR_INVALID_ADDRESS", "GC_ERR_FILE_IO"};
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

}  // namespace portixcli
