#include "portix/api/CustomFeatures.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "portix/api/CustomFeatureImage.h"
#include "portix/api/OldGenTL.h"
#include "portix/errors/Status.h"

namespace CustomFeatures {

namespace {

constexpr const char* kQuery = "CustomFeatures::Query";
constexpr const char* kSendUart = "CustomFeatures::CFSendUart";

static_assert(sizeof(::CF_GET_IMAGE_BUFFER_SIZE) == sizeof(CF_IMAGE_BUFFER_SIZE_REQUEST));

int HexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 0;  // anything else counts as 0
}

// Copies a record of type T out of the request, which must hold all of it.
template <class T>
bool Take(const void* request, uint32_t requestSize, T& record) {
    if (requestSize < sizeof(T)) {
        return false;
    }
    std::memcpy(&record, request, sizeof(T));
    return true;
}

}  // namespace

int32_t BuildUartMessage(const ::CF_SEND_UART& request, uint8_t* message, uint32_t* length) {
    if (request.dataLength > CF_UART_DATA_SIZE) {
        return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, kSendUart);
    }
    if (request.hexadecimal != 0 && request.dataLength % 2 != 0) {
        return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, kSendUart);
    }
    uint32_t at = 4;
    if (request.prefix != 0) {
        message[at++] = request.prefix;
    }
    if (request.hexadecimal != 0) {
        for (uint32_t i = 0; i < request.dataLength; i += 2) {
            message[at++] = static_cast<uint8_t>(HexDigit(request.data[i]) << 4 |
                                                 HexDigit(request.data[i + 1]));
        }
    } else {
        std::memcpy(message + at, request.data, request.dataLength);
        at += request.dataLength;
    }
    if (request.suffix != 0) {
        message[at++] = request.suffix;
    }
    const uint32_t payload = at - 4;
    std::memcpy(message, &payload, 4);  // little-endian on this host
    while (at % 4 != 0) {
        message[at++] = 0;
    }
    *length = at;
    return GC_ERR_SUCCESS;
}

int32_t CFSendUart(CDevice* device, const ::CF_SEND_UART& request, void* reply, uint32_t* size) {
    if (size == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kSendUart);
    }
    std::unique_ptr<uint8_t[]> message(new (std::nothrow) uint8_t[kMaxUartMessage]);
    if (!message) {
        return TRACE_RETURN(GC_ERR_ERROR, kSendUart);
    }
    uint32_t length = 0;
    int32_t status = BuildUartMessage(request, message.get(), &length);
    if (status != GC_ERR_SUCCESS) {
        return status;
    }
    if (device == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, kSendUart);
    }
    status = _OldGenTL::__GCWriteData(device, kUartTransmitBuffer, message.get(), length);
    if (status != GC_ERR_SUCCESS) {
        return status;
    }
    const uint64_t capacity = *size;
    *size = 0;
    uint8_t* out = static_cast<uint8_t*>(reply);
    const uint32_t polls = request.replyTimeMs / kUartPollMs + 1;
    for (uint32_t poll = 0; poll < polls; ++poll) {
        uint32_t rawLength = 0;
        status = _OldGenTL::__GCReadData(device, kUartReceiveLength, &rawLength, 4);
        if (status != GC_ERR_SUCCESS) {
            return status;
        }
        // 64-bit: a length near 4 GiB from the camera cannot wrap the capacity check.
        const uint64_t received = ntohl(rawLength);
        // The window is read in whole words; the padding after the camera's bytes is no
        // part of the reply, and the next chunk overwrites it.
        const uint64_t words = (received + 3) & ~uint64_t{3};
        if (*size + words > capacity) {
            return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, kSendUart);
        }
        if (received == 0) {
            continue;
        }
        if (out == nullptr) {
            return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kSendUart);
        }
        if (_OldGenTL::__GCReadData(device, kUartReceiveData, out + *size,
                                    static_cast<uint32_t>(words)) == GC_ERR_SUCCESS) {
            *size += static_cast<uint32_t>(received);
        }
    }
    return GC_ERR_SUCCESS;
}

int32_t Query(CDevice* device, const void* request, uint32_t requestSize, void* output,
              uint32_t* size) {
    if (request == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kQuery);
    }
    uint32_t type = 0;
    if (!Take(request, requestSize, type)) {
        return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, kQuery);
    }
    auto tooShort = [] { return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, kQuery); };
    auto needSize = [&] {
        return size == nullptr ? TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kQuery) : GC_ERR_SUCCESS;
    };
    switch (type) {
        case CF_REQUEST_IMAGE_BUFFER_SIZE: {
            CF_IMAGE_BUFFER_SIZE_REQUEST r;
            return Take(request, requestSize, r) ? CFGetImageBufferSize(r, output, size)
                                                 : tooShort();
        }
        case CF_REQUEST_SEND_UART: {
            auto r = std::make_unique<::CF_SEND_UART>();
            return Take(request, requestSize, *r) ? CFSendUart(device, *r, output, size)
                                                  : tooShort();
        }
        case CF_REQUEST_UNPACK_12BIT: {
            CF_UNPACK_12BIT_REQUEST r;
            if (!Take(request, requestSize, r)) {
                return tooShort();
            }
            if (needSize() != GC_ERR_SUCCESS) {
                return GC_ERR_INVALID_PARAMETER;
            }
            const int32_t status = CFUnpack12Bit(r, output, *size);
            if (status == GC_ERR_SUCCESS) {
                *size = static_cast<uint32_t>(Unpacked12BitSize(r.length));
            }
            return status;
        }
        case CF_REQUEST_BUILD_BITMAP_HEADER: {
            CF_BUILD_BITMAP_HEADER_REQUEST r;
            if (!Take(request, requestSize, r)) {
                return tooShort();
            }
            if (needSize() != GC_ERR_SUCCESS) {
                return GC_ERR_INVALID_PARAMETER;
            }
            const int32_t status = CFBuildBitmapHeader(r, output, *size);
            if (status == GC_ERR_SUCCESS) {
                *size = sizeof(void*);
            }
            return status;
        }
        case CF_REQUEST_RELEASE_BITMAP_HEADER: {
            CF_RELEASE_BITMAP_HEADER_REQUEST r;
            return Take(request, requestSize, r) ? CFReleaseBitmapHeader(r) : tooShort();
        }
        case CF_REQUEST_DRAW: {
            CF_DRAW_REQUEST r;
            return Take(request, requestSize, r) ? CFDraw(r, kSizeUnknown) : tooShort();
        }
        case CF_REQUEST_CONVERT_BAYER: {
            CF_CONVERT_BAYER_REQUEST r;
            if (!Take(request, requestSize, r)) {
                return tooShort();
            }
            if (needSize() != GC_ERR_SUCCESS) {
                return GC_ERR_INVALID_PARAMETER;
            }
            const int32_t status = CFConvertBayer(r, kSizeUnknown, output, *size);
            if (status == GC_ERR_SUCCESS) {
                *size = 3 * r.width * r.height;
            }
            return status;
        }
        default:
            return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kQuery);
    }
}

}  // namespace CustomFeatures
