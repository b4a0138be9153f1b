// The info-result protocol shared by every info function of the flat interface: a type code,
// a value of a known size, and the caller's buffer with its capacity in *size.
//
//   1. null size pointer: GC_ERR_INVALID_PARAMETER;
//   2. capacity below the value's size: *size = the value's size, GC_ERR_INVALID_BUFFER_SIZE;
//   3. otherwise the type code (when asked for), the value (when a buffer is given, exactly
//      its size in bytes, never more than the capacity) and *size = its size.
//
// Failures are traced under "GenICam::Client::_Param". Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace infoparam {

enum : int32_t {
    kTypeString = 1,
    kTypeInt32 = 5,
    kTypeUnsigned = 6,
    kTypeInt64 = 7,
    kTypePointer = 10,
    kTypeBytes = 11,
    kTypeBool = 12,
};

// value: size bytes of the result, written as they lie.
int32_t Answer(int32_t typeCode, const void* value, uint32_t valueSize, int32_t* type, void* buffer,
               uint32_t* size);
// NUL-terminated text (null counts as empty); size = length + 1.
int32_t String(const char* text, int32_t* type, void* buffer, uint32_t* size);
// Text of at most maxLength bytes (a field that need not hold a terminator).
int32_t BoundedString(const char* text, size_t maxLength, int32_t* type, void* buffer,
                      uint32_t* size);
// An unsigned integer of width 2, 4 or 8 bytes, in host order.
int32_t Unsigned(uint64_t value, uint32_t width, int32_t* type, void* buffer, uint32_t* size);
// A pointer; size = sizeof(void*).
int32_t Pointer(const void* value, int32_t* type, void* buffer, uint32_t* size);
int32_t Bytes(const void* data, uint32_t length, int32_t* type, void* buffer, uint32_t* size);
int32_t Bool(bool value, int32_t* type, void* buffer, uint32_t* size);

}  // namespace infoparam
