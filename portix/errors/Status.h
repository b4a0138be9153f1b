// Status names and texts, and the debug trace line written for every failing
// flat-interface or CTLC call.
#pragma once

#include <cstdint>

#include "portix/errors/GCStatus.h"

// "GC_ERR_INVALID_HANDLE" for -2; "GC_ERR_UNKNOWN" outside the table.
const char* GCStatusName(int32_t status);
// The meaning of a status, for messages ("null or wrong kind of handle").
const char* GCStatusText(int32_t status);

// Writes "CVXPORTIX: <status name> at <module>:<line> (<function>)\n".
void TraceStatus(const char* statusName, const char* module, int line, const char* function);

// Traces status (by name) with the caller's file and line, then yields it:
//     return TRACE_RETURN(GC_ERR_INVALID_HANDLE, "GenICam::Client::TLOpenDevice");
#define TRACE_RETURN(status, function) TraceAndReturn((status), __FILE__, __LINE__, (function))

inline int32_t TraceAndReturn(int32_t status, const char* module, int line, const char* function) {
    TraceStatus(GCStatusName(status), module, line, function);
    return status;
}
