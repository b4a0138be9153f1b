// SVPATH: the functions through which user mode uses the filter capture engine. A stream
// is one open handle on the engine's control device, configured once; buffers handed
// over with SVPATHPutBuffer are filled by the engine and come back one by one from
// SVPATHGetImage, and go back into use with SVPATHFreeBuffer.
//
// Every function returns 1 for success and 0 for failure (SVPATHGetLastError,
// SVPATHGetNextReqId: a value) and leaves a code in the calling thread's last error;
// each call except those two first sets it to 0.
//
// Calling order for one stream: SVPATHOpenStream; SVPATHPutBuffer for each buffer; then
// SVPATHGetImage, use the buffer, SVPATHFreeBuffer, again and again; finally
// SVPATHCloseStream. A buffer stays locked and in the engine's use until the stream is
// closed; the caller must neither free nor reuse it before. SVPATHPutBuffer and
// SVPATHGetImage may run on different threads; only one thread may wait in
// SVPATHGetImage on a stream at a time.
#pragma once

#include <cstdint>

#include "svpath/SvpathControl.h"

#define SVPATH_API __attribute__((visibility("default")))

// Last-error codes.
enum : uint32_t {
    SVPATH_ERROR_NONE = 0,
    SVPATH_ERROR_NO_DRIVER = 1,       // the control device cannot be opened
    SVPATH_ERROR_CONFIG_REFUSED = 2,  // the engine refused the stream configuration
    SVPATH_ERROR_NO_COMPLETION_QUEUE = 3,
    SVPATH_ERROR_NO_MEMORY = 4,       // no memory for a request record
    SVPATH_ERROR_BUFFER_REFUSED = 5,  // the engine refused the buffer
    SVPATH_ERROR_GET_IMAGE = 6,       // get-image not issued, or the wait failed
    SVPATH_ERROR_STATISTICS = 7,
    SVPATH_ERROR_TIMEOUT = 8,       // no filled buffer within the timeout
    SVPATH_ERROR_FREE_REFUSED = 9,  // the buffer is not a delivered one
};

extern "C" {

// 1 when the control device can be opened.
SVPATH_API int SVPATHIsDriverInstalled(void);
// Opens and configures a stream; *stream is left alone on failure.
SVPATH_API int SVPATHOpenStream(const SVPATH_STREAM_CONFIG* config, void** stream);
// Closes the stream: the engine lets go of every buffer and request of it.
SVPATH_API int SVPATHCloseStream(void* stream);
SVPATH_API int SVPATHPutBuffer(void* stream, void* buffer, uint32_t size);
// Waits up to timeoutMs for a filled buffer: its address (as handed over), its block
// status (svpath::kBlock...) and its block information.
SVPATH_API int SVPATHGetImage(void* stream, uint32_t timeoutMs, void** userAddress,
                              uint32_t* status, SVPATH_BLOCK_INFO* info);
SVPATH_API int SVPATHFreeBuffer(void* stream, void* buffer);
SVPATH_API int SVPATHGetStatistics(void* stream, SVPATH_STREAM_STATS* out);

// Called on the completing thread (the engine's, which may hold the stream's lock) whenever
// a request of the stream completes: above all the pending get-image request, when a filled
// buffer waits for SVPATHGetImage. It must be quick and must not call into the stream.
typedef void (*SVPATH_NOTIFY_ROUTINE)(void* context);
// Installs routine for the stream (null removes it), so that a caller learns of filled
// buffers without a thread blocked in SVPATHGetImage: a get-image call with timeout 0 then
// takes the buffer, and leaves the next get-image request pending, which the next filled
// buffer completes. When the call returns a removed routine runs no more; closing the
// stream removes it too. 0 with error 3 when the stream has no completion queue.
SVPATH_API int SVPATHSetImageNotify(void* stream, SVPATH_NOTIFY_ROUTINE routine, void* context);
SVPATH_API uint32_t SVPATHGetLastError(void);
// The next GVCP request id for the camera (address as in SVPATH_STREAM_CONFIG), shared
// with the engine's resend requests; 0 when none can be had.
SVPATH_API uint32_t SVPATHGetNextReqId(uint32_t cameraAddress);
}
