#include "portix/errors/Status.h"

#include "platform/Trace.h"

namespace {

struct StatusEntry {
    int32_t value;
    const char* name;
    const char* text;
};

constexpr StatusEntry kStatuses[] = {
    {GC_ERR_SUCCESS, "GC_ERR_SUCCESS", "success"},
    {GC_ERR_INVALID_BUFFER_SIZE, "GC_ERR_INVALID_BUFFER_SIZE", "caller's buffer too small"},
    {GC_ERR_INVALID_HANDLE, "GC_ERR_INVALID_HANDLE", "null or wrong kind of handle"},
    {GC_ERR_INVALID_ID, "GC_ERR_INVALID_ID", "invalid identifier"},
    {GC_ERR_ACCESS_DENIED, "GC_ERR_ACCESS_DENIED", "device refused the access"},
    {GC_ERR_NO_DATA, "GC_ERR_NO_DATA", "nothing to return"},
    {GC_ERR_ERROR, "GC_ERR_ERROR", "general failure"},
    {GC_ERR_INVALID_PARAMETER, "GC_ERR_INVALID_PARAMETER",
     "bad argument, info command not defined, name not found"},
    {GC_ERR_TIMEOUT, "GC_ERR_TIMEOUT", "nothing arrived within the wait time"},
    {GC_ERR_INVALID_FILENAME, "GC_ERR_INVALID_FILENAME", "invalid file name"},
    {GC_ERR_INVALID_ADDRESS, "GC_ERR_INVALID_ADDRESS", "register address not present"},
    {GC_ERR_FILE_IO, "GC_ERR_FILE_IO", "file input/output error"},
};

const StatusEntry* Find(int32_t status) {
    for (const StatusEntry& entry : kStatuses) {
        if (entry.value == status) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

const char* GCStatusName(int32_t status) {
    const StatusEntry* entry = Find(status);
    return entry != nullptr ? entry->name : "GC_ERR_UNKNOWN";
}

const char* GCStatusText(int32_t status) {
    const StatusEntry* entry = Find(status);
    return entry != nullptr ? entry->text : "unknown status";
}

void TraceStatus(const char* statusName, const char* module, int line, const char* function) {
    platform::TraceLine(platform::TraceCategory::Portix, platform::kTraceFailures, 1024,
                        "CVXPORTIX: %s at %s:%d (%s)\n", statusName ? statusName : "",
                        module ? module : "", line, function ? function : "");
}
