#include "portix/api/InfoResult.h"

#include <algorithm>
#include <cstring>

#include "portix/errors/Status.h"

namespace infoparam {

namespace {
constexpr const char* kFunction = "GenICam::Client::_Param";
}

int32_t Answer(int32_t typeCode, const void* value, uint32_t valueSize, int32_t* type, void* buffer,
               uint32_t* size) {
    if (size == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    if (*size < valueSize) {
        *size = valueSize;
        return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, kFunction);
    }
    if (type != nullptr) {
        *type = typeCode;
    }
    if (buffer != nullptr && valueSize != 0) {
        std::memcpy(buffer, value, valueSize);
    }
    *size = valueSize;
    return GC_ERR_SUCCESS;
}

int32_t String(const char* text, int32_t* type, void* buffer, uint32_t* size) {
    const char* value = text != nullptr ? text : "";
    return Answer(kTypeString, value, static_cast<uint32_t>(std::strlen(value) + 1), type, buffer,
                  size);
}

int32_t BoundedString(const char* text, size_t maxLength, int32_t* type, void* buffer,
                      uint32_t* size) {
    char copy[1024] = {};
    const size_t length =
        text != nullptr ? strnlen(text, std::min(maxLength, sizeof(copy) - 1)) : 0;
    if (length != 0) {
        std::memcpy(copy, text, length);
    }
    return Answer(kTypeString, copy, static_cast<uint32_t>(length + 1), type, buffer, size);
}

int32_t Unsigned(uint64_t value, uint32_t width, int32_t* type, void* buffer, uint32_t* size) {
    uint8_t bytes[8] = {};
    if (width == 2) {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(bytes, &v, sizeof(v));
    } else if (width == 4) {
        const uint32_t v = static_cast<uint32_t>(value);
        std::memcpy(bytes, &v, sizeof(v));
    } else {
        width = 8;
        std::memcpy(bytes, &value, sizeof(value));
    }
    return Answer(kTypeUnsigned, bytes, width, type, buffer, size);
}

int32_t Pointer(const void* value, int32_t* type, void* buffer, uint32_t* size) {
    return Answer(kTypePointer, &value, sizeof(value), type, buffer, size);
}

int32_t Bytes(const void* data, uint32_t length, int32_t* type, void* buffer, uint32_t* size) {
    return Answer(kTypeBytes, data, length, type, buffer, size);
}

int32_t Bool(bool value, int32_t* type, void* buffer, uint32_t* size) {
    const uint8_t byte = value ? 1 : 0;
    return Answer(kTypeBool, &byte, 1, type, buffer, size);
}

}  // namespace infoparam
