// The library's own records of a stream: the handle on the engine's control device, the
// completion port bound to it and the asynchronous requests still owned by the library.
// Internal to SVPATH (and its tests).
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <new>

#include "platform/kernel/IoManager.h"
#include "platform/kernel/KernelHandle.h"
#include "svpath/SvpathControl.h"

namespace svpath {

using platform::kernel::CKernelHandle;
using platform::kernel::HANDLE;
using platform::kernel::kInvalidHandle;
using platform::kernel::OVERLAPPED;

enum class ERequestKind { PutBuffer = 1, GetImage = 2 };

// One asynchronous request the library issued. The engine writes into it until the
// request's completion has been taken from the port, so it lives until then (or until
// the handle is closed, which completes every request).
struct REQUEST_RECORD {
    OVERLAPPED overlapped;  // identifies the request on the port; names a put buffer's token
    ERequestKind kind = ERequestKind::PutBuffer;
    void* buffer = nullptr;                            // put: the caller's buffer
    uint8_t result[sizeof(SVPATH_IMAGE_RESULT)] = {};  // get-image: written by the engine
};

// A stream: a handle on the control device and the completion port bound to it.
struct STREAM {
    std::mutex lock;  // guards the members below (put and get run on different threads)
    std::list<std::unique_ptr<REQUEST_RECORD>> records;
    std::list<std::unique_ptr<REQUEST_RECORD>> spare;  // an ended request's, for reuse
    REQUEST_RECORD* pendingGetImage = nullptr;         // issued, completion not yet taken

    REQUEST_RECORD* AddRecord(ERequestKind kind) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!spare.empty()) {
                records.splice(records.end(), spare, spare.begin());
                REQUEST_RECORD& reused = *records.back();
                reused = REQUEST_RECORD{};
                reused.kind = kind;
                return &reused;
            }
        }
        std::unique_ptr<REQUEST_RECORD> record(new (std::nothrow) REQUEST_RECORD);
        if (!record) {
            return nullptr;
        }
        record->kind = kind;
        std::lock_guard<std::mutex> guard(lock);
        records.push_back(std::move(record));
        return records.back().get();
    }

    // Releases a record whose request has ended (or was never issued). One is kept for the
    // next request, so that the get-image request of each frame allocates nothing.
    void RemoveRecordLocked(const REQUEST_RECORD* record) {
        const auto it = std::find_if(records.begin(), records.end(),
                                     [&](const auto& r) { return r.get() == record; });
        if (it == records.end()) {
            return;
        }
        if (spare.empty()) {
            spare.splice(spare.end(), records, it);
        } else {
            records.erase(it);
        }
    }

    void RemoveRecord(const REQUEST_RECORD* record) {
        std::lock_guard<std::mutex> guard(lock);
        RemoveRecordLocked(record);
    }

    // Declared last, so destroyed first: closing the device completes every request, and only
    // then may the records above go.
    CKernelHandle port;
    CKernelHandle device;

    REQUEST_RECORD* FindLocked(const OVERLAPPED* overlapped) {
        for (const auto& record : records) {
            if (&record->overlapped == overlapped) {
                return record.get();
            }
        }
        return nullptr;
    }

    // The buffer the engine reports by token: the one of a put request still held.
    void* BufferOfTokenLocked(uint32_t token) {
        for (const auto& record : records) {
            if (record->kind == ERequestKind::PutBuffer &&
                record->overlapped.bufferToken == token) {
                return record->buffer;
            }
        }
        return nullptr;
    }
};

}  // namespace svpath
