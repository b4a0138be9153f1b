// Completion statuses and control-request codes of the kernel stand-in. The capture
// engines complete requests with these values and their access libraries test them; the
// numbers are fixed, as clients compare the statuses they are handed with them.
#pragma once

#include <cstdint>

namespace platform::kernel {

using NTSTATUS = uint32_t;

constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
constexpr NTSTATUS STATUS_PENDING = 0x00000103;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = 0xC0000001;
constexpr NTSTATUS STATUS_INVALID_HANDLE = 0xC0000008;
constexpr NTSTATUS STATUS_INVALID_PARAMETER = 0xC000000D;
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = 0xC0000010;
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = 0xC0000023;
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034;
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = 0xC0000035;
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = 0xC000009A;
constexpr NTSTATUS STATUS_CANCELLED = 0xC0000120;

// Success and informational values; warnings count as neither success nor error.
constexpr bool NtSuccess(NTSTATUS status) {
    return static_cast<int32_t>(status) >= 0;
}
constexpr bool NtError(NTSTATUS status) {
    return (status >> 30) == 3;
}

// Control codes: device type in bits 16-31, required access in 14-15, function in 2-13
// and the transfer method in 0-1.
constexpr uint32_t FILE_DEVICE_UNKNOWN = 0x22;
constexpr uint32_t FILE_ANY_ACCESS = 0;
constexpr uint32_t METHOD_BUFFERED = 0;
constexpr uint32_t METHOD_IN_DIRECT = 1;
constexpr uint32_t METHOD_OUT_DIRECT = 2;
constexpr uint32_t METHOD_NEITHER = 3;

constexpr uint32_t CtlCode(uint32_t deviceType, uint32_t function, uint32_t method,
                           uint32_t access) {
    return deviceType << 16 | access << 14 | function << 2 | method;
}

constexpr uint32_t TransferMethod(uint32_t controlCode) {
    return controlCode & 3;
}

}  // namespace platform::kernel
