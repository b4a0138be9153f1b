// The I/O manager of the kernel stand-in: control devices reachable by name, handles,
// control requests and completion ports, with the completion rules below, on which the
// capture engines and their access libraries rely.
//
// Driver side: an engine creates a device object with its dispatch (CDeviceRegistration),
// publishes it under a name such as "\\.\SVPATHD", and receives create, cleanup, close
// and control requests. A control request (CIrp) carries its input and output according
// to the transfer method of its code: buffered (one system buffer, the output copied back
// at completion) or direct (the output buffer locked and named by a token, see
// CLockedBuffer). The dispatch either returns a final status, which completes the request
// at once, or marks the request pending and completes it later with CompleteRequest, from
// any thread. A pending request may carry a cancel routine, which CancelIoEx and the
// closing of the handle call.
//
// User side: CreateFile, DeviceIoControl, CreateIoCompletionPort,
// GetQueuedCompletionStatus, CancelIoEx and CloseHandle, with these rules:
// - A request on a handle opened with kFileFlagOverlapped and given an OVERLAPPED is
//   asynchronous: DeviceIoControl returns STATUS_PENDING or the final status. Every
//   completion is queued to the port bound to the handle, also one that succeeded at once;
//   only a request that fails at once (an error status without pending) queues nothing.
// - Without an OVERLAPPED, or on a handle opened without the flag, DeviceIoControl waits
//   for the completion and returns the final status; nothing is queued.
// - Closing a device handle runs the driver's cleanup, then cancels the requests of the
//   handle that are still pending, waits until each has completed, and runs close. So
//   after CloseHandle no request of the handle writes into its caller's memory.
//
// Every function may be called from any thread. The I/O manager holds none of its locks
// while it calls into a driver, and drivers must not call into the user side from their
// dispatch routines.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/LockedBuffer.h"
#include "platform/kernel/NtStatus.h"

namespace platform::kernel {

using HANDLE = uint64_t;
constexpr HANDLE kInvalidHandle = 0;

// Asynchronous I/O on the handle (FILE_FLAG_OVERLAPPED).
constexpr uint32_t kFileFlagOverlapped = 0x40000000;

// Identifies one asynchronous request; owned by the caller, who keeps it (and the
// request's output buffer) alive until the completion has been taken from the port.
struct OVERLAPPED {
    NTSTATUS status = STATUS_PENDING;  // final status, written at completion
    size_t information = 0;            // bytes transferred, written at completion
    // Token of a direct-transfer output buffer, written when the request is issued (0 for
    // other requests): the name under which the engine reports the buffer.
    uint32_t bufferToken = 0;
};

class CIrp;
class CFileObject;
class CDeviceObject;
class CCompletionPort;

// A driver's entry points for one device object. Called on the requesting thread.
class IDeviceDispatch {
public:
    virtual ~IDeviceDispatch() = default;
    // A new handle; an error status refuses the open.
    virtual NTSTATUS DispatchCreate(CFileObject& file) = 0;
    // The handle is being closed: the driver completes what it still holds of it.
    virtual void DispatchCleanup(CFileObject& file) = 0;
    // The last step of a close; nothing of the handle is pending any more.
    virtual void DispatchClose(CFileObject& file) {}
    // Returns the final status (with irp.SetInformation for the bytes returned), or
    // STATUS_PENDING after irp.MarkPending(); the request then belongs to the driver
    // until it calls CompleteRequest.
    virtual NTSTATUS DispatchDeviceControl(CIrp& irp) = 0;
};

// One open handle of a device. The driver may keep one context pointer in it.
class CFileObject {
public:
    void* Context() const { return m_context.load(std::memory_order_acquire); }
    void SetContext(void* context) { m_context.store(context, std::memory_order_release); }

private:
    friend class CIoManager;
    explicit CFileObject(std::shared_ptr<CDeviceObject> device, bool overlapped)
        : m_device(std::move(device)), m_overlapped(overlapped) {}

    std::shared_ptr<CDeviceObject> m_device;
    const bool m_overlapped;
    std::atomic<void*> m_context{nullptr};

    std::mutex m_lock;  // guards the members below
    std::condition_variable m_drained;
    std::vector<std::shared_ptr<CIrp>> m_pending;
    std::shared_ptr<CCompletionPort> m_port;
    uintptr_t m_portKey = 0;
};

using PCANCEL_ROUTINE = void (*)(CIrp& irp, void* context);

// One control request.
class CIrp : public std::enable_shared_from_this<CIrp> {
public:
    uint32_t IoControlCode() const { return m_code; }
    uint32_t InputBufferLength() const { return m_inputLength; }
    uint32_t OutputBufferLength() const { return m_outputLength; }
    // Buffered requests: input on entry, output to fill (max(input, output) bytes).
    // Direct requests: the input. Null when that size is 0.
    uint8_t* SystemBuffer() { return m_systemBuffer.empty() ? nullptr : m_systemBuffer.data(); }
    // Direct requests: the locked output buffer; null when the caller gave none.
    CLockedBuffer* MdlAddress() const { return m_mdl.get(); }
    CFileObject& FileObject() const { return *m_file; }

    void SetInformation(size_t information) { m_information = information; }
    void MarkPending() { m_markedPending = true; }

    // Installs (or with null, removes) the cancel routine and returns the previous one.
    // Null back from a removal means that a cancellation has taken the routine: it runs
    // (or has run), and the driver must leave the completion to it.
    PCANCEL_ROUTINE SetCancelRoutine(PCANCEL_ROUTINE routine, void* context = nullptr);
    // Installs the routine unless the request was cancelled before: false then, and the
    // driver completes the request as cancelled itself.
    bool ArmCancelRoutine(PCANCEL_ROUTINE routine, void* context);
    bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

private:
    friend class CIoManager;
    CIrp() = default;

    std::shared_ptr<CFileObject> m_file;
    uint32_t m_code = 0;
    uint32_t m_inputLength = 0;
    uint32_t m_outputLength = 0;
    std::vector<uint8_t> m_systemBuffer;
    std::unique_ptr<CLockedBuffer> m_mdl;
    void* m_userOutput = nullptr;
    OVERLAPPED* m_overlapped = nullptr;
    bool m_synchronous = false;
    bool m_markedPending = false;
    size_t m_information = 0;

    std::atomic<PCANCEL_ROUTINE> m_cancelRoutine{nullptr};
    std::atomic<void*> m_cancelContext{nullptr};
    std::atomic<bool> m_cancelled{false};

    std::mutex m_lock;  // guards the completion state below
    std::condition_variable m_completedCond;
    bool m_claimed = false;    // a completion has begun
    bool m_completed = false;  // and has ended
    NTSTATUS m_finalStatus = STATUS_PENDING;
    size_t m_finalInformation = 0;
};

// Completes a request the driver holds (marked pending). For a buffered request the
// first information bytes of the system buffer are copied to the caller's output, unless
// the status is an error. The driver must not touch the request afterwards.
void CompleteRequest(CIrp& irp, NTSTATUS status, size_t information);

// A device object as a driver owns it: created unpublished; Publish makes it reachable by
// name, Unpublish only stops new opens. Destroying it unpublishes it and disconnects it
// from its dispatch after the dispatch calls in progress have returned; requests on
// handles still open then fail with STATUS_INVALID_DEVICE_REQUEST. The dispatch must
// outlive the registration.
class CDeviceRegistration {
public:
    explicit CDeviceRegistration(IDeviceDispatch& dispatch);
    ~CDeviceRegistration();
    CDeviceRegistration(const CDeviceRegistration&) = delete;
    CDeviceRegistration& operator=(const CDeviceRegistration&) = delete;

    // False when another device has the name or this one is published already.
    bool Publish(const std::string& name);
    void Unpublish();
    bool IsPublished() const;

private:
    std::shared_ptr<CDeviceObject> m_device;
};

// User side. Failures return kInvalidHandle or an error status; CreateFile reports why
// through status when given.
HANDLE CreateFile(const std::string& name, uint32_t flags, NTSTATUS* status = nullptr);
NTSTATUS DeviceIoControl(HANDLE handle, uint32_t code, const void* input, uint32_t inputLength,
                         void* output, uint32_t outputLength, uint32_t* bytesReturned,
                         OVERLAPPED* overlapped);
// Cancels the pending requests of the handle that carry overlapped (all with null).
// False when none was pending.
bool CancelIoEx(HANDLE handle, OVERLAPPED* overlapped);
bool CloseHandle(HANDLE handle);

// With file kInvalidHandle: a new port. Otherwise binds file to port (a new one when
// existingPort is kInvalidHandle) with key; a handle is bound to one port at most.
HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existingPort, uintptr_t key);

enum class EPortWait { Dequeued, Timeout, Failed };

// Called on the completing thread after a completion was queued to a port, outside the
// port's lock; it must be quick and must not wait for the port.
using PPORT_NOTIFY_ROUTINE = void (*)(void* context);

// Installs (or with null, removes) the port's notify routine; false when the handle is not a
// port. When it returns, a routine it replaced runs no more.
bool SetCompletionPortNotify(HANDLE port, PPORT_NOTIFY_ROUTINE routine, void* context);

// Takes the oldest completion, waiting up to timeoutMs on the real clock (0xFFFFFFFF:
// without limit). Dequeued fills the outputs; the request's status is in (*overlapped)->status.
// Failed: the handle is not a port, or the port was closed while waiting.
EPortWait GetQueuedCompletionStatus(HANDLE port, uint32_t* bytes, uintptr_t* key,
                                    OVERLAPPED** overlapped, uint32_t timeoutMs);

}  // namespace platform::kernel
