/*
 * Turns a flat C interface for adapters, streams and sockets into control requests to a kernel
 * driver. An opened and configured adapter is registered in a process-wide map under its device
 * handle; opening a stream or socket looks it up there, while the later calls work from the object
 * the caller got back. Frames travel asynchronously: LDAPIPutBuffer lends the driver a buffer,
 * LDAPIGetImage issues a request and takes completions from the adapter's single queue, and the
 * records of both kinds sit in one list under the adapter's lock. Socket traffic runs over a
 * second, synchronous handle and leaves that queue alone. Failures return 0 or null and leave a
 * code for the calling thread.
 */
#include "laneif/LaneIf.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "drivers/lanedrive/LanedriveLoader.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/KernelHandle.h"
#include "platform/kernel/Requests.h"
#include "svpath/ImageDelivery.h"

namespace {

using namespace platform::kernel;

// Per thread, so it must be read on the thread whose call failed, before that thread makes another
// call: the exported functions other than LDAPIGetLastError reset it on entry.
thread_local uint32_t t_lastError = LDAPI_ERROR_NONE;

// Returns 0, the failure value of the int functions, so that one return statement both stores the
// code and ends the call.
int Fail(uint32_t error) {
    t_lastError = error;
    return 0;
}

// The pointer counterpart of Fail. T cannot be deduced from the argument, so callers name it.
template <typename T>
T* FailNull(uint32_t error) {
    t_lastError = error;
    return nullptr;
}

// Declared ahead because a record points to its stream and a stream points back to its pending
// record.
struct STREAM;

// One asynchronous request issued on an adapter handle. The driver writes into it until its
// completion has been taken from the adapter's completion queue, so the adapter owns it:
// it goes when its completion is taken, or when the adapter is closed (which completes
// every request first). A stream that is closed only gives up its claim (owner := null).
struct REQUEST_RECORD {
    // Its address identifies the request: the queue hands back this pointer and FindLocked
    // compares against it, so a record must not move while its request is pending.
    OVERLAPPED overlapped;
    bool isGetImage = false;
    STREAM* owner = nullptr;
    void* buffer = nullptr;                            // put: the caller's buffer
    uint8_t result[sizeof(SVPATH_IMAGE_RESULT)] = {};  // get-image: written by the driver
};

// The library's side of an opened and configured adapter.
struct ADAPTER {
    // Carries the stream requests, and its value is also the key in s_adapters.
    CKernelHandle device;  // asynchronous; its value is the adapter handle
    CKernelHandle port;    // completion queue (configured adapters only)
    // Sockets keep a copy of this handle's value, so they can be used only while the adapter is
    // open.
    CKernelHandle sync;    // synchronous handle for socket requests
    std::mutex lock;       // guards records
    // In order of issue, which LDAPIFreeBuffer relies on to try the newest put first. Each record
    // is allocated separately, so adding or removing others leaves the addresses held by the
    // driver unchanged.
    std::list<std::unique_ptr<REQUEST_RECORD>> records;

    // Null when no listed record has this address. The caller holds the lock, and must keep
    // holding it while it uses the result, since another thread could remove the record.
    REQUEST_RECORD* FindLocked(const OVERLAPPED* overlapped) {
        for (const auto& record : records) {
            if (&record->overlapped == overlapped) {
                return record.get();
            }
        }
        return nullptr;
    }
    // Destroys the record, so pointers to it dangle afterwards. Anything still needed from it has
    // to be copied out first, and a stream's pendingGetImage cleared.
    void RemoveLocked(const REQUEST_RECORD* record) {
        records.remove_if([&](const auto& r) { return r.get() == record; });
    }
};

// Handed to the caller as an opaque pointer and deleted by a successful LDAPICloseStream. The
// shared pointer keeps the adapter's lock and records in existence even if the adapter is closed
// first.
struct STREAM {
    std::shared_ptr<ADAPTER> adapter;
    uint32_t handle = 0;
    // Does not own the record. It stays set across a timeout, which is how the next LDAPIGetImage
    // knows not to issue a second request.
    REQUEST_RECORD* pendingGetImage = nullptr;  // guarded by the adapter's lock
};

struct SOCKET {
    HANDLE sync = kInvalidHandle;
    uint32_t handle = 0;
};

// Adapter handle -> its records (the completion-queue and synchronous-handle maps).
std::mutex s_adaptersLock;
// Holds configured adapters only, so a bare handle is not found here and cannot open streams or
// sockets.
std::map<HANDLE, std::shared_ptr<ADAPTER>> s_adapters;

// Returns a shared copy made under the lock, so the ADAPTER outlives a concurrent
// LDAPICloseAdapter that erases the entry.
std::shared_ptr<ADAPTER> FindAdapter(void* handle) {
    std::lock_guard<std::mutex> guard(s_adaptersLock);
    const auto it = s_adapters.find(reinterpret_cast<HANDLE>(handle));
    return it != s_adapters.end() ? it->second : nullptr;
}

HANDLE DeviceOf(void* adapter) {
    return static_cast<HANDLE>(reinterpret_cast<uintptr_t>(adapter));
}

}  // namespace

extern "C" {

// With a null config the caller gets a bare device handle: enough for LDAPIGetAdapterMac and
// LDAPIGetNextReqId, which send to the handle directly. With a config the handle is also given a
// completion queue and a synchronous twin, and is registered.
LANEIF_API void* LDAPIOpenAdapter(int index, const LD_ADAPTER_CONFIG* config) {
    t_lastError = LDAPI_ERROR_NONE;
    // The sign is tested before the cast, since -1 would turn into 4294967295.
    if (index < 0 || static_cast<uint32_t>(index) >= kLanedriveMaxAdapters) {
        return FailNull<void>(LDAPI_ERROR_OPEN_DEVICE);
    }
    lanedrive::LoadLanedrive();
    const std::string name = laneif::DeviceName(static_cast<uint32_t>(index));
    CKernelHandle opened(CreateFile(name, kFileFlagOverlapped));
    if (!opened.IsValid()) {
        return FailNull<void>(LDAPI_ERROR_OPEN_DEVICE);
    }
    if (config == nullptr) {
        return reinterpret_cast<void*>(opened.Release());
    }
    const HANDLE device = opened.Get();
    if (!NtSuccess(SendAndWait(device, LD_CONFIG_ADAPTER, config, sizeof *config, nullptr, 0))) {
        return FailNull<void>(LDAPI_ERROR_CONFIG_ADAPTER);
    }
    auto adapter = std::make_shared<ADAPTER>();
    adapter->device = std::move(opened);
    // Passing kInvalidHandle as the existing port asks for a new one, tied to this device. The key
    // is 0 because completions are told apart by their OVERLAPPED address.
    adapter->port.Reset(CreateIoCompletionPort(device, kInvalidHandle, 0));
    if (adapter->port.IsValid()) {
        // The same device opened again without the overlapped flag, for socket requests that are
        // simply waited for.
        adapter->sync.Reset(CreateFile(name, 0));
    }
    // Covers a failed port too, because the second handle is then never opened.
    if (!adapter->sync.IsValid()) {
        // The port goes first, as the adapter's handles always have.
        adapter->port.Reset();
        return FailNull<void>(LDAPI_ERROR_NO_MEMORY);
    }
    {
        std::lock_guard<std::mutex> guard(s_adaptersLock);
        // Registered last, when all three handles are valid, so other threads cannot find a
        // half-built adapter.
        s_adapters[device] = adapter;
    }
    return reinterpret_cast<void*>(device);
}

LANEIF_API int LDAPICloseAdapter(void* handle) {
    t_lastError = LDAPI_ERROR_NONE;
    std::shared_ptr<ADAPTER> adapter;
    {
        std::lock_guard<std::mutex> guard(s_adaptersLock);
        const auto it = s_adapters.find(DeviceOf(handle));
        if (it != s_adapters.end()) {
            adapter = it->second;
            // Taken out of the map before anything is closed, so that no new stream or socket can
            // be opened on it meanwhile.
            s_adapters.erase(it);
        }
    }
    if (adapter) {
        adapter->sync.Reset();
        // Closing the device completes every request still pending on it; only then may
        // their records go (with the adapter, once no stream holds it any more).
        const bool closed = adapter->device.Reset();
        adapter->port.Reset();
        {
            std::lock_guard<std::mutex> guard(adapter->lock);
            adapter->records.clear();
        }
        // Only the closing of the device decides the result; the queue and the records are gone
        // either way.
        return closed ? 1 : Fail(LDAPI_ERROR_CLOSE_ADAPTER);
    }
    // An adapter opened without a configuration has no records: its handle is all there is.
    return CKernelHandle(DeviceOf(handle)).Reset() ? 1 : Fail(LDAPI_ERROR_CLOSE_ADAPTER);
}

LANEIF_API void* LDAPIOpenStream(void* handle, const LD_STREAM_CONFIG* config) {
    t_lastError = LDAPI_ERROR_NONE;
    std::shared_ptr<ADAPTER> adapter = FindAdapter(handle);
    if (!adapter || config == nullptr) {
        return FailNull<void>(LDAPI_ERROR_OPEN_STREAM);
    }
    // The non-throwing form turns lack of memory into an error code. Until release() at the end,
    // each failing return frees the stream.
    std::unique_ptr<STREAM> stream(new (std::nothrow) STREAM);
    if (!stream) {
        return FailNull<void>(LDAPI_ERROR_NO_MEMORY);
    }
    uint32_t bytes = 0;
    // The reply must be exactly one handle long; a success with fewer bytes would leave
    // stream->handle without a full value.
    if (!NtSuccess(SendAndWait(adapter->device.Get(), LD_OPEN_STREAM, config, sizeof *config,
                               &stream->handle, sizeof stream->handle, &bytes)) ||
        bytes != sizeof stream->handle) {
        return FailNull<void>(LDAPI_ERROR_OPEN_STREAM);
    }
    stream->adapter = std::move(adapter);
    return stream.release();
}

LANEIF_API int LDAPICloseStream(void* object) {
    t_lastError = LDAPI_ERROR_NONE;
    auto* stream = static_cast<STREAM*>(object);
    if (stream == nullptr) {
        return Fail(LDAPI_ERROR_NULL_STREAM);
    }
    ADAPTER& adapter = *stream->adapter;
    // The driver closes its side first. If it refuses, the object is left intact and still belongs
    // to the caller.
    if (!NtSuccess(
            SendAndWait(adapter.device.Get(), LD_CLOSE_STREAM, &stream->handle, 4, nullptr, 0))) {
        return Fail(LDAPI_ERROR_CLOSE_STREAM);
    }
    {
        // Its put and get-image requests have completed as cancelled; their records stay
        // with the adapter until those completions are taken from the queue.
        std::lock_guard<std::mutex> guard(adapter.lock);
        // Must happen before the delete: a later stream could be allocated at the same address,
        // and leftover records would then pass for its own puts.
        for (const auto& record : adapter.records) {
            if (record->owner == stream) {
                record->owner = nullptr;
            }
        }
    }
    delete stream;
    return 1;
}

LANEIF_API void* LDAPIOpenSocket(void* handle, const LD_ENDPOINT* local) {
    t_lastError = LDAPI_ERROR_NONE;
    std::shared_ptr<ADAPTER> adapter = FindAdapter(handle);
    if (!adapter || local == nullptr) {
        return FailNull<void>(LDAPI_ERROR_OPEN_SOCKET);
    }
    // Freed on each failing return, as in LDAPIOpenStream; on success the caller owns it until
    // LDAPICloseSocket succeeds.
    std::unique_ptr<SOCKET> socket(new (std::nothrow) SOCKET);
    if (!socket) {
        return FailNull<void>(LDAPI_ERROR_NO_MEMORY);
    }
    uint32_t bytes = 0;
    if (!NtSuccess(SendAndWait(adapter->sync.Get(), LD_OPEN_SOCKET, local, sizeof *local,
                               &socket->handle, sizeof socket->handle, &bytes)) ||
        bytes != sizeof socket->handle) {
        return FailNull<void>(LDAPI_ERROR_OPEN_SOCKET);
    }
    socket->sync = adapter->sync.Get();
    return socket.release();
}

LANEIF_API int LDAPICloseSocket(void* object) {
    t_lastError = LDAPI_ERROR_NONE;
    auto* socket = static_cast<SOCKET*>(object);
    if (socket == nullptr) {
        return Fail(LDAPI_ERROR_NULL_SOCKET);
    }
    // As with streams, a refusal by the driver leaves the object alive.
    if (!NtSuccess(SendAndWait(socket->sync, LD_CLOSE_SOCKET, &socket->handle, 4, nullptr, 0))) {
        return Fail(LDAPI_ERROR_CLOSE_SOCKET);
    }
    delete socket;
    return 1;
}

// Success means only that the driver accepted the request. The buffer must stay valid until the
// put completes, which is noticed when LDAPIGetImage takes its completion from the queue.
LANEIF_API int LDAPIPutBuffer(void* object, void* buffer, uint32_t size) {
    t_lastError = LDAPI_ERROR_NONE;
    auto* stream = static_cast<STREAM*>(object);
    if (stream == nullptr) {
        return Fail(LDAPI_ERROR_NULL_STREAM);
    }
    // The first four bytes of the buffer carry the stream handle to the driver, so 4 is the
    // smallest size accepted and 3 is refused.
    if (size <= 3 || buffer == nullptr) {
        return Fail(LDAPI_ERROR_BUFFER_TOO_SMALL);
    }
    ADAPTER& adapter = *stream->adapter;
    std::unique_ptr<REQUEST_RECORD> owned(new (std::nothrow) REQUEST_RECORD);
    if (!owned) {
        return Fail(LDAPI_ERROR_NO_MEMORY);
    }
    REQUEST_RECORD* record = owned.get();
    record->owner = stream;
    record->buffer = buffer;
    {
        // Listed before it is issued: its completion may be taken on another thread at once.
        std::lock_guard<std::mutex> guard(adapter.lock);
        adapter.records.push_back(std::move(owned));
    }
    // Overwrites the start of the caller's buffer. The same memory is the request's 4-byte input
    // and, at its full size, its output.
    std::memcpy(buffer, &stream->handle, 4);
    const NTSTATUS status = DeviceIoControl(adapter.device.Get(), LD_PUT_BUFFER, buffer, 4, buffer,
                                            size, nullptr, &record->overlapped);
    if (!RequestAccepted(status)) {
        std::lock_guard<std::mutex> guard(adapter.lock);
        adapter.RemoveLocked(record);  // failed at once: nothing will be queued for it
        return Fail(LDAPI_ERROR_PUT_BUFFER);
    }
    return 1;
}

// Keeps at most one get-image request per stream and waits on the adapter's queue until that
// request completes. Completions of other requests turn up on the same queue, so the loop also
// clears away their records.
LANEIF_API int LDAPIGetImage(void* object, uint32_t timeoutMs, void** userAddress, uint32_t* status,
                             SVPATH_BLOCK_INFO* info) {
    t_lastError = LDAPI_ERROR_NONE;
    auto* stream = static_cast<STREAM*>(object);
    if (stream == nullptr) {
        return Fail(LDAPI_ERROR_NULL_STREAM);
    }
    ADAPTER& adapter = *stream->adapter;
    bool outstanding = false;
    {
        std::lock_guard<std::mutex> guard(adapter.lock);
        outstanding = stream->pendingGetImage != nullptr;
    }
    // A request left over from a call that timed out is reused: if one call gives up after 100 ms,
    // the next skips this block and waits for the same request.
    if (!outstanding) {
        std::unique_ptr<REQUEST_RECORD> owned(new (std::nothrow) REQUEST_RECORD);
        if (!owned) {
            return Fail(LDAPI_ERROR_NO_MEMORY);
        }
        REQUEST_RECORD* record = owned.get();
        record->owner = stream;
        record->isGetImage = true;
        {
            std::lock_guard<std::mutex> guard(adapter.lock);
            adapter.records.push_back(std::move(owned));
            // Set in the same locked section that lists the record and before the request is
            // issued, as its completion can arrive immediately.
            stream->pendingGetImage = record;
        }
        const NTSTATUS issued =
            DeviceIoControl(adapter.device.Get(), LD_GET_IMAGE, &stream->handle, 4, record->result,
                            sizeof record->result, nullptr, &record->overlapped);
        if (!RequestAccepted(issued)) {
            std::lock_guard<std::mutex> guard(adapter.lock);
            stream->pendingGetImage = nullptr;
            adapter.RemoveLocked(record);
            return Fail(LDAPI_ERROR_GET_IMAGE);
        }
    }
    // The timeout applies to each wait, not to the whole call. With timeoutMs 100 and put
    // completions arriving at 60 and 120 ms, the call may last until 220 ms.
    for (;;) {
        OVERLAPPED* overlapped = nullptr;
        const EPortWait wait =
            GetQueuedCompletionStatus(adapter.port.Get(), nullptr, nullptr, &overlapped, timeoutMs);
        if (wait == EPortWait::Timeout) {
            return Fail(LDAPI_ERROR_TIMEOUT);  // the request stays pending for the next call
        }
        if (wait == EPortWait::Failed) {
            return Fail(LDAPI_ERROR_GET_IMAGE);
        }
        std::unique_lock<std::mutex> lock(adapter.lock);
        REQUEST_RECORD* record = adapter.FindLocked(overlapped);
        if (record == nullptr) {
            continue;
        }
        const NTSTATUS result = record->overlapped.status;
        if (!record->isGetImage || record->owner != stream) {
            // A put that ended (its buffer left the driver), or a request of a stream that
            // was closed: its completion is taken, so its record goes now.
            if (record->isGetImage && record->owner != nullptr) {
                // Otherwise that stream's next LDAPIGetImage would wait for a completion that has
                // already been taken.
                record->owner->pendingGetImage = nullptr;
            }
            adapter.RemoveLocked(record);
            continue;
        }
        stream->pendingGetImage = nullptr;
        if (result == STATUS_CANCELLED) {
            adapter.RemoveLocked(record);
            continue;  // cancelled: wait on with the full timeout
        }
        // A result of any other length is refused, since the whole structure is copied out below.
        if (!NtSuccess(result) || record->overlapped.information != sizeof record->result) {
            adapter.RemoveLocked(record);
            return Fail(LDAPI_ERROR_GET_IMAGE);
        }
        // Copied to a local because removing the record frees the memory the driver wrote to.
        SVPATH_IMAGE_RESULT image;
        std::memcpy(&image, record->result, sizeof image);
        adapter.RemoveLocked(record);
        void* address = nullptr;
        // The driver names the filled buffer by the token of its put; the matching record gives
        // back the pointer the caller passed in. Without a match, address stays null.
        for (const auto& put : adapter.records) {
            if (!put->isGetImage && put->owner == stream &&
                put->overlapped.bufferToken == image.userAddress.Get()) {
                address = put->buffer;
                break;
            }
        }
        // From here on only local copies and the caller's own pointers are used, so delivery need
        // not hold up other threads.
        lock.unlock();
        return svpath::DeliverImage(image, address, userAddress, status, info);
    }
}

// Asks the driver to give up a buffer, trying each listed put of it until one is accepted. If it
// was put twice and got tokens 5 and then 9, 9 is tried first and 5 only if that fails. The record
// is not removed here; that happens when the put's completion is taken.
LANEIF_API int LDAPIFreeBuffer(void* object, void* buffer) {
    t_lastError = LDAPI_ERROR_NONE;
    auto* stream = static_cast<STREAM*>(object);
    if (stream == nullptr) {
        return Fail(LDAPI_ERROR_NULL_STREAM);
    }
    ADAPTER& adapter = *stream->adapter;
    // The driver knows buffers by the token of their put request, the most recent first. A
    // buffer never put has none and is refused.
    std::vector<uint32_t> tokens;
    {
        // Only the tokens are gathered under the lock, so it is not held while the driver is
        // waited for.
        std::lock_guard<std::mutex> guard(adapter.lock);
        for (auto it = adapter.records.rbegin(); it != adapter.records.rend(); ++it) {
            if (!(*it)->isGetImage && (*it)->owner == stream && (*it)->buffer == buffer) {
                tokens.push_back((*it)->overlapped.bufferToken);
            }
        }
    }
    for (uint32_t token : tokens) {
        const uint32_t request[2] = {stream->handle, token};
        if (NtSuccess(SendAndWait(adapter.device.Get(), LD_FREE_BUFFER, request, sizeof request,
                                  nullptr, 0))) {
            return 1;
        }
    }
    return Fail(LDAPI_ERROR_FREE_BUFFER);
}

LANEIF_API int LDAPIGetStatistics(void* object, SVPATH_STREAM_STATS* out) {
    t_lastError = LDAPI_ERROR_NONE;
    auto* stream = static_cast<STREAM*>(object);
    if (stream == nullptr) {
        return Fail(LDAPI_ERROR_NULL_STREAM);
    }
    // Filled locally first, so the caller's structure is unchanged on failure.
    SVPATH_STREAM_STATS stats;
    uint32_t bytes = 0;
    if (out == nullptr ||
        !NtSuccess(SendAndWait(stream->adapter->device.Get(), LD_GET_STATS, &stream->handle, 4,
                               &stats, sizeof stats, &bytes)) ||
        bytes != sizeof stats) {
        return Fail(LDAPI_ERROR_STATISTICS);
    }
    *out = stats;
    return 1;
}

// Does not reset the code, so it can be read repeatedly.
LANEIF_API uint32_t LDAPIGetLastError(void) {
    return t_lastError;
}

// On entry *length is the room in buffer, on success the size of the data received. The unnamed
// int is ignored.
LANEIF_API int LDAPIReceiveData(void* object, int, LD_ENDPOINT* from, void* buffer, int* length) {
    t_lastError = LDAPI_ERROR_NONE;
    auto* socket = static_cast<SOCKET*>(object);
    if (socket == nullptr) {
        return Fail(LDAPI_ERROR_NULL_SOCKET);
    }
    // A null buffer is accepted only with a length of 0.
    if (length == nullptr || *length < 0 || (*length > 0 && buffer == nullptr)) {
        return Fail(LDAPI_ERROR_RECEIVE);
    }
    // No datagram is longer than a receive buffer: a larger output would only be waste.
    const uint32_t capacity =
        std::min<uint32_t>(static_cast<uint32_t>(*length), laneif::kBufferSize);
    // The driver's reply is the sender's endpoint followed directly by the data, so it needs a
    // buffer of its own before the two are split. For *length 100 it is 100 + sizeof(LD_ENDPOINT)
    // bytes.
    std::vector<uint8_t> output;
    try {
        output.resize(capacity + sizeof(LD_ENDPOINT));
    } catch (const std::bad_alloc&) {
        return Fail(LDAPI_ERROR_NO_MEMORY);
    }
    uint32_t bytes = 0;
    if (!NtSuccess(SendAndWait(socket->sync, LD_RECEIVE_DATA, &socket->handle, 4, output.data(),
                               static_cast<uint32_t>(output.size()), &bytes))) {
        return Fail(LDAPI_ERROR_RECEIVE);
    }
    // The endpoint's size is subtracted to get the data's length: a reply of 40 +
    // sizeof(LD_ENDPOINT) bytes sets *length to 40.
    if (bytes >= sizeof(LD_ENDPOINT)) {
        *length = static_cast<int>(bytes - sizeof(LD_ENDPOINT));
        std::memcpy(buffer, output.data() + sizeof(LD_ENDPOINT), *length);
        if (from != nullptr) {
            std::memcpy(from, output.data(), sizeof *from);
        }
    }
    return 1;
}

// Packs the socket handle, the destination and the data into one input block, as the request takes
// a single buffer. An empty datagram is allowed, and data may then be null.
LANEIF_API int LDAPISendData(void* object, int, const LD_ENDPOINT* to, const void* data,
                             int length) {
    t_lastError = LDAPI_ERROR_NONE;
    auto* socket = static_cast<SOCKET*>(object);
    if (socket == nullptr) {
        return Fail(LDAPI_ERROR_NULL_SOCKET);
    }
    // The negative test comes before the cast, which would otherwise make such a length a huge
    // unsigned number.
    if (to == nullptr || length < 0 || (length > 0 && data == nullptr) ||
        static_cast<uint32_t>(length) > laneif::kMaxDatagram) {
        return Fail(LDAPI_ERROR_SEND);
    }
    std::vector<uint8_t> input;
    try {
        input.resize(4 + sizeof *to + static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return Fail(LDAPI_ERROR_NO_MEMORY);
    }
    std::memcpy(input.data(), &socket->handle, 4);
    std::memcpy(input.data() + 4, to, sizeof *to);
    if (length > 0) {
        std::memcpy(input.data() + 4 + sizeof *to, data, static_cast<size_t>(length));
    }
    if (!NtSuccess(SendAndWait(socket->sync, LD_SEND_DATA, input.data(),
                               static_cast<uint32_t>(input.size()), nullptr, 0))) {
        return Fail(LDAPI_ERROR_SEND);
    }
    return 1;
}

// Returns 0 on failure and leaves the last error at LDAPI_ERROR_NONE, so the return value is the
// only sign. It sends to the handle itself, so an adapter opened without a configuration works
// too.
LANEIF_API uint16_t LDAPIGetNextReqId(void* adapter, uint32_t cameraAddress) {
    t_lastError = LDAPI_ERROR_NONE;
    uint16_t id = 0;
    uint32_t bytes = 0;
    if (adapter == nullptr ||
        !NtSuccess(SendAndWait(DeviceOf(adapter), LD_NEXT_REQ_ID, &cameraAddress,
                               sizeof cameraAddress, &id, sizeof id, &bytes)) ||
        bytes != sizeof id) {
        return 0;
    }
    return id;
}

// Null arguments, a failed request and a short reply share one error code. The address goes
// through a local array, so mac is written only on success.
LANEIF_API int LDAPIGetAdapterMac(void* adapter, uint8_t mac[6]) {
    t_lastError = LDAPI_ERROR_NONE;
    uint8_t out[6];
    uint32_t bytes = 0;
    if (adapter == nullptr || mac == nullptr ||
        !NtSuccess(SendAndWait(DeviceOf(adapter), LD_GET_MAC_ADDRESS, nullptr, 0, out, sizeof out,
                               &bytes)) ||
        bytes != sizeof out) {
        return Fail(LDAPI_ERROR_OPEN_DEVICE);
    }
    std::memcpy(mac, out, sizeof out);
    return 1;
}

}  // extern "C"
