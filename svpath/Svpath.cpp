#include "svpath/Svpath.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "drivers/svpathd/edge/SvpathEngine.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/KernelHandle.h"
#include "platform/kernel/Requests.h"
#include "svpath/ImageDelivery.h"
#include "svpath/SvpathStream.h"

namespace {

using namespace platform::kernel;
using svpath::ERequestKind;
using svpath::REQUEST_RECORD;
using svpath::STREAM;

thread_local uint32_t t_lastError = SVPATH_ERROR_NONE;

int Fail(uint32_t error) {
    t_lastError = error;
    return 0;
}

// Opens the engine's control device. The engine runs in this process and is loaded on
// first use; each open also brings its adapter bindings up to date.
HANDLE OpenDevice(uint32_t flags) {
    svpathd::LoadEngine();
    return CreateFile(kSvpathDeviceName, flags);
}

}  // namespace

extern "C" {

SVPATH_API int SVPATHIsDriverInstalled(void) {
    t_lastError = SVPATH_ERROR_NONE;
    if (!CKernelHandle(OpenDevice(kFileFlagOverlapped)).IsValid()) {
        return Fail(SVPATH_ERROR_NO_DRIVER);
    }
    return 1;
}

SVPATH_API int SVPATHOpenStream(const SVPATH_STREAM_CONFIG* config, void** stream) {
    t_lastError = SVPATH_ERROR_NONE;
    if (config == nullptr || stream == nullptr) {
        return Fail(SVPATH_ERROR_CONFIG_REFUSED);
    }
    std::unique_ptr<STREAM> object(new (std::nothrow) STREAM);
    if (!object) {
        return Fail(SVPATH_ERROR_NO_MEMORY);
    }
    object->device.Reset(OpenDevice(kFileFlagOverlapped));
    if (!object->device.IsValid()) {
        return Fail(SVPATH_ERROR_NO_DRIVER);
    }
    object->port.Reset(CreateIoCompletionPort(object->device.Get(), kInvalidHandle,
                                              reinterpret_cast<uintptr_t>(object.get())));
    if (!object->port.IsValid()) {
        return Fail(SVPATH_ERROR_NO_COMPLETION_QUEUE);
    }
    if (!NtSuccess(SendAndWait(object->device.Get(), SVPATHD_CONFIG_STREAM, config, sizeof *config,
                               nullptr, 0))) {
        return Fail(SVPATH_ERROR_CONFIG_REFUSED);
    }
    *stream = object.release();
    return 1;
}

SVPATH_API int SVPATHCloseStream(void* stream) {
    t_lastError = SVPATH_ERROR_NONE;
    if (stream == nullptr) {
        return 0;
    }
    std::unique_ptr<STREAM> object(static_cast<STREAM*>(stream));
    // Closing the handle completes every request of the stream before it returns, so the
    // records can go after the port.
    object->device.Reset();
    object->port.Reset();
    return 1;
}

SVPATH_API int SVPATHPutBuffer(void* stream, void* buffer, uint32_t size) {
    t_lastError = SVPATH_ERROR_NONE;
    auto* object = static_cast<STREAM*>(stream);
    if (object == nullptr) {
        return Fail(SVPATH_ERROR_BUFFER_REFUSED);
    }
    // In the set before it is issued: its completion may be taken on another thread at once.
    REQUEST_RECORD* record = object->AddRecord(ERequestKind::PutBuffer);
    if (record == nullptr) {
        return Fail(SVPATH_ERROR_NO_MEMORY);
    }
    record->buffer = buffer;
    const NTSTATUS status = DeviceIoControl(object->device.Get(), SVPATHD_PUT_BUFFER, nullptr, 0,
                                            buffer, size, nullptr, &record->overlapped);
    if (!RequestAccepted(status)) {
        object->RemoveRecord(record);  // failed at once: nothing will be queued for it
        return Fail(SVPATH_ERROR_BUFFER_REFUSED);
    }
    return 1;
}

SVPATH_API int SVPATHGetImage(void* stream, uint32_t timeoutMs, void** userAddress,
                              uint32_t* status, SVPATH_BLOCK_INFO* info) {
    t_lastError = SVPATH_ERROR_NONE;
    auto* object = static_cast<STREAM*>(stream);
    if (object == nullptr) {
        return Fail(SVPATH_ERROR_GET_IMAGE);
    }
    bool outstanding = false;
    {
        std::lock_guard<std::mutex> guard(object->lock);
        outstanding = object->pendingGetImage != nullptr;
    }
    if (!outstanding) {
        REQUEST_RECORD* record = object->AddRecord(ERequestKind::GetImage);
        if (record == nullptr) {
            return Fail(SVPATH_ERROR_NO_MEMORY);
        }
        {
            std::lock_guard<std::mutex> guard(object->lock);
            object->pendingGetImage = record;
        }
        const NTSTATUS issued =
            DeviceIoControl(object->device.Get(), SVPATHD_GET_IMAGE, nullptr, 0, record->result,
                            sizeof record->result, nullptr, &record->overlapped);
        if (!RequestAccepted(issued)) {
            std::lock_guard<std::mutex> guard(object->lock);
            object->pendingGetImage = nullptr;
            object->RemoveRecordLocked(record);
            return Fail(SVPATH_ERROR_GET_IMAGE);
        }
    }
    for (;;) {
        OVERLAPPED* overlapped = nullptr;
        const EPortWait wait =
            GetQueuedCompletionStatus(object->port.Get(), nullptr, nullptr, &overlapped, timeoutMs);
        if (wait == EPortWait::Timeout) {
            return Fail(SVPATH_ERROR_TIMEOUT);  // the request stays pending for the next call
        }
        if (wait == EPortWait::Failed) {
            // The get-image request may still be pending: its record stays until the
            // stream is closed, since the engine would write into it.
            return Fail(SVPATH_ERROR_GET_IMAGE);
        }
        std::unique_lock<std::mutex> lock(object->lock);
        REQUEST_RECORD* record = object->FindLocked(overlapped);
        if (record == nullptr) {
            continue;
        }
        if (record->kind == ERequestKind::PutBuffer) {
            // Only a cancelled put ends: the buffer left the engine; wait on.
            object->RemoveRecordLocked(record);
            continue;
        }
        if (object->pendingGetImage == record) {
            object->pendingGetImage = nullptr;
        }
        SVPATH_IMAGE_RESULT result;
        std::memcpy(&result, record->result, sizeof result);
        const bool delivered = record->overlapped.status == STATUS_SUCCESS;
        void* const address =
            delivered ? object->BufferOfTokenLocked(result.userAddress.Get()) : nullptr;
        object->RemoveRecordLocked(record);
        lock.unlock();
        if (!delivered) {
            return Fail(SVPATH_ERROR_GET_IMAGE);  // cancelled (abort or close): no image
        }
        return svpath::DeliverImage(result, address, userAddress, status, info);
    }
}

SVPATH_API int SVPATHFreeBuffer(void* stream, void* buffer) {
    t_lastError = SVPATH_ERROR_NONE;
    auto* object = static_cast<STREAM*>(stream);
    if (object == nullptr) {
        return Fail(SVPATH_ERROR_FREE_REFUSED);
    }
    // The engine knows buffers by the token of their put request; a buffer put more than
    // once has several, tried the most recent first (each looked up afresh, so that the
    // usual call, which the first one answers, builds no list). One never put has none: the
    // engine then refuses token 0.
    for (size_t skip = 0;; ++skip) {
        uint32_t token = 0;
        bool found = false;
        {
            std::lock_guard<std::mutex> guard(object->lock);
            size_t seen = 0;
            for (auto it = object->records.rbegin(); it != object->records.rend(); ++it) {
                if ((*it)->kind == ERequestKind::PutBuffer && (*it)->buffer == buffer &&
                    seen++ == skip) {
                    token = (*it)->overlapped.bufferToken;
                    found = true;
                    break;
                }
            }
        }
        if (!found && skip != 0) {
            break;
        }
        if (NtSuccess(SendAndWait(object->device.Get(), SVPATHD_FREE_BUFFER, &token, sizeof token,
                                  nullptr, 0))) {
            return 1;
        }
        if (!found) {
            break;
        }
    }
    return Fail(SVPATH_ERROR_FREE_REFUSED);
}

SVPATH_API int SVPATHGetStatistics(void* stream, SVPATH_STREAM_STATS* out) {
    t_lastError = SVPATH_ERROR_NONE;
    auto* object = static_cast<STREAM*>(stream);
    if (object == nullptr || out == nullptr) {
        return Fail(SVPATH_ERROR_STATISTICS);
    }
    SVPATH_STREAM_STATS stats;
    uint32_t bytes = 0;
    if (!NtSuccess(SendAndWait(object->device.Get(), SVPATHD_GET_STREAM_STATS, nullptr, 0, &stats,
                               sizeof stats, &bytes)) ||
        bytes != sizeof stats) {
        return Fail(SVPATH_ERROR_STATISTICS);
    }
    *out = stats;
    return 1;
}

SVPATH_API int SVPATHSetImageNotify(void* stream, SVPATH_NOTIFY_ROUTINE routine, void* context) {
    t_lastError = SVPATH_ERROR_NONE;
    auto* object = static_cast<STREAM*>(stream);
    if (object == nullptr || !SetCompletionPortNotify(object->port.Get(), routine, context)) {
        return Fail(SVPATH_ERROR_NO_COMPLETION_QUEUE);
    }
    return 1;
}

SVPATH_API uint32_t SVPATHGetLastError(void) {
    return t_lastError;
}

SVPATH_API uint32_t SVPATHGetNextReqId(uint32_t cameraAddress) {
    // One handle for the whole process, opened on first use and kept to the end (never
    // closed at exit, when the I/O manager may be gone already). A handle whose engine went
    // away since is replaced once, so a reloaded engine is found again.
    static std::mutex lock;
    static auto* device = new CKernelHandle();
    std::lock_guard<std::mutex> guard(lock);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!device->IsValid()) {
            device->Reset(OpenDevice(0));
            if (!device->IsValid()) {
                return 0;
            }
        }
        uint16_t id = 0;
        uint32_t bytes = 0;
        if (NtSuccess(SendAndWait(device->Get(), SVPATHD_NEXT_REQ_ID, &cameraAddress,
                                  sizeof cameraAddress, &id, sizeof id, &bytes)) &&
            bytes == sizeof id) {
            return id;
        }
        device->Reset();
    }
    return 0;
}

}  // extern "C"
