// LaneIf: the functions through which user mode uses the Lanedrive driver. An adapter is
// opened once with its ring sizes; on it, sockets carry UDP datagrams (GVCP) and streams
// capture a camera's image stream into buffers handed over with LDAPIPutBuffer, which come
// back filled, one by one, from LDAPIGetImage and go back into use with LDAPIFreeBuffer.
//
// Every function returns 1 for success and 0 (or null) for failure and leaves a code in
// the calling thread's last error (LDAPI_ERROR_...); each call except LDAPIGetLastError
// first sets it to 0. LDAPIGetNextReqId never fails loudly: 0 means no id.
//
// Ownership: the caller owns what the open functions return until it closes it. A buffer
// handed to a stream stays in the driver's use until the stream is closed (or the adapter,
// which closes everything on it); the library keeps the records of its requests until
// their completions are taken or the adapter is closed, so they are freed exactly once.
//
// Threads: any thread; LDAPIPutBuffer and LDAPIGetImage on one stream may run on different
// threads, but only one thread per adapter may wait in LDAPIGetImage at a time (the
// adapter's streams share its completion queue).
#pragma once

#include <stdint.h>

#include "laneif/LanedriveControl.h"

#define LANEIF_API __attribute__((visibility("default")))

enum : uint32_t {
    LDAPI_ERROR_NONE = 0,
    LDAPI_ERROR_BUFFER_TOO_SMALL = 1,
    LDAPI_ERROR_CLOSE_ADAPTER = 2,
    LDAPI_ERROR_CLOSE_SOCKET = 3,
    LDAPI_ERROR_CLOSE_STREAM = 4,
    LDAPI_ERROR_FREE_BUFFER = 5,
    LDAPI_ERROR_GET_IMAGE = 6,
    LDAPI_ERROR_STATISTICS = 7,
    LDAPI_ERROR_OPEN_DEVICE = 8,
    LDAPI_ERROR_OPEN_SOCKET = 9,
    LDAPI_ERROR_OPEN_STREAM = 10,
    LDAPI_ERROR_PUT_BUFFER = 11,
    LDAPI_ERROR_RECEIVE = 12,
    LDAPI_ERROR_SEND = 13,
    LDAPI_ERROR_NO_MEMORY = 14,
    LDAPI_ERROR_NULL_SOCKET = 15,
    LDAPI_ERROR_NULL_STREAM = 16,
    LDAPI_ERROR_CONFIG_ADAPTER = 17,
    LDAPI_ERROR_TIMEOUT = 18,
};

extern "C" {

// Opens adapter index; with config null only opens it (a probe: nothing is configured and
// the handle has no completion queue).
LANEIF_API void* LDAPIOpenAdapter(int index, const LD_ADAPTER_CONFIG* config);
// Closes the adapter handle; streams and sockets opened on it must not be used afterwards.
LANEIF_API int LDAPICloseAdapter(void* adapter);
LANEIF_API void* LDAPIOpenStream(void* adapter, const LD_STREAM_CONFIG* config);
LANEIF_API int LDAPICloseStream(void* stream);
LANEIF_API void* LDAPIOpenSocket(void* adapter, const LD_ENDPOINT* local);
LANEIF_API int LDAPICloseSocket(void* socket);
// Writes the stream handle into the buffer's first 4 bytes and hands the buffer over.
LANEIF_API int LDAPIPutBuffer(void* stream, void* buffer, uint32_t size);
// Waits up to timeoutMs for a filled buffer: its address, block status and information.
LANEIF_API int LDAPIGetImage(void* stream, uint32_t timeoutMs, void** userAddress, uint32_t* status,
                             SVPATH_BLOCK_INFO* info);
LANEIF_API int LDAPIFreeBuffer(void* stream, void* buffer);
LANEIF_API int LDAPIGetStatistics(void* stream, SVPATH_STREAM_STATS* out);
LANEIF_API uint32_t LDAPIGetLastError(void);
// *length 0: a poll (1 when a datagram is queued, which stays queued). Otherwise takes
// the next datagram into buffer (waiting for one), *length := its length; one longer than
// *length is lost and the call fails.
LANEIF_API int LDAPIReceiveData(void* socket, int reserved, LD_ENDPOINT* from, void* buffer,
                                int* length);
// Returns once the frame has been transmitted.
LANEIF_API int LDAPISendData(void* socket, int reserved, const LD_ENDPOINT* to, const void* data,
                             int length);
LANEIF_API uint16_t LDAPIGetNextReqId(void* adapter, uint32_t cameraAddress);
// The adapter's own MAC address (the source of its frames).
LANEIF_API int LDAPIGetAdapterMac(void* adapter, uint8_t mac[6]);
}
