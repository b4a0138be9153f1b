// Helpers of the access libraries for control requests on the kernel stand-in.
#pragma once

#include <cstdint>

#include "platform/kernel/IoManager.h"

namespace platform::kernel {

// A request the driver took: pending, or completed with success.
inline bool RequestAccepted(NTSTATUS status) {
    return status == STATUS_PENDING || NtSuccess(status);
}

// Sends a request without an OVERLAPPED and waits for its final status; no port sees it.
inline NTSTATUS SendAndWait(HANDLE handle, uint32_t code, const void* input, uint32_t inputLength,
                            void* output, uint32_t outputLength, uint32_t* bytes = nullptr) {
    return DeviceIoControl(handle, code, input, inputLength, output, outputLength, bytes, nullptr);
}

}  // namespace platform::kernel
