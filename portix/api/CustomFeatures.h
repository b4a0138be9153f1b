// CustomFeatures::Query: the dispatcher behind DevQueryCustomFeature. It reads the request's
// type and hands a copy of the record to the routine of that type: image buffer size (1001),
// the serial bridge (1002, here), 12-bit unpacking (1003), bitmap information blocks (1004,
// 1005), drawing (1006) and Bayer conversion (1007) (CustomFeatureImage).
//
// The serial bridge talks to the camera's serial port through three camera registers: it
// writes one message (a little-endian length word, the optional prefix, the data, the
// optional suffix, padded to whole words) into the transmit buffer, then polls the receive
// length and reads what arrived into the caller's reply buffer, never past its capacity.
//
// Stateless; any thread (the serial bridge's register traffic is serialized by the device).
#pragma once

#include <cstddef>
#include <cstdint>

#include "portix/api/Portix.h"

class CDevice;

namespace CustomFeatures {

constexpr uint32_t kUartTransmitBuffer = 0x00080104;
constexpr uint32_t kUartReceiveLength = 0x00080000;
constexpr uint32_t kUartReceiveData = 0x00080004;
constexpr uint32_t kUartPollMs = 50;

static_assert(sizeof(::CF_SEND_UART) == 4112);
static_assert(offsetof(::CF_SEND_UART, data) == 7);
static_assert(offsetof(::CF_SEND_UART, dataLength) == 4104);
static_assert(offsetof(::CF_SEND_UART, replyTimeMs) == 4108);

// requestSize: the bytes request holds; a request shorter than its type's record is refused
// with GC_ERR_INVALID_BUFFER_SIZE. *size in: the output's capacity; out: the bytes written.
int32_t Query(CDevice* device, const void* request, uint32_t requestSize, void* output,
              uint32_t* size);

// The message the serial bridge writes for a request (length word, prefix, data, suffix,
// zero padding to whole words); GC_ERR_INVALID_BUFFER_SIZE for a data length past the data
// area or an odd length in hexadecimal mode.
int32_t BuildUartMessage(const ::CF_SEND_UART& request, uint8_t* message, uint32_t* length);
constexpr uint32_t kMaxUartMessage = 4 + 1 + CF_UART_DATA_SIZE + 1 + 3;

int32_t CFSendUart(CDevice* device, const ::CF_SEND_UART& request, void* reply, uint32_t* size);

}  // namespace CustomFeatures
