// Snapview's names of the flat interface's status codes and the one form in which it reports
// a failed call: "<what failed>: <status name>". Failures inside a command are raised as
// CSnapviewError and shown once at the command's top. Any thread.
#pragma once

#include <stdexcept>
#include <string>

#include "portix/errors/GCStatus.h"

namespace snapview {

// "GC_ERR_SUCCESS" ... "GC_ERR_FILE_IO"; the empty string for any other value.
const char* StatusName(GC_ERROR status);

// "Failed to open device: GC_ERR_TIMEOUT".
std::string FlatError(const std::string& what, GC_ERROR status);

class CSnapviewError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace snapview
