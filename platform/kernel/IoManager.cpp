#include "platform/kernel/IoManager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>

namespace platform::kernel {

// A device object: the link between open handles and the driver's dispatch. Calls into
// the driver are counted so that disconnecting can wait for them to return.
class CDeviceObject {
public:
    explicit CDeviceObject(IDeviceDispatch& dispatch) : m_dispatch(&dispatch) {}

    IDeviceDispatch* Enter() {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_dispatch != nullptr) {
            ++m_calls;
        }
        return m_dispatch;
    }

    void Leave() {
        std::lock_guard<std::mutex> guard(m_lock);
        if (--m_calls == 0) {
            m_idle.notify_all();
        }
    }

    void Disconnect() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_dispatch = nullptr;
        m_idle.wait(lock, [this] { return m_calls == 0; });
    }

    std::string m_name;  // guarded by the I/O manager's lock

private:
    std::mutex m_lock;
    std::condition_variable m_idle;
    IDeviceDispatch* m_dispatch;
    int m_calls = 0;
};

// Runs one driver call when the device is still connected.
template <typename Call>
void CallDriver(CDeviceObject& device, Call call) {
    if (IDeviceDispatch* dispatch = device.Enter()) {
        call(*dispatch);
        device.Leave();
    }
}

struct COMPLETION_PACKET {
    uint32_t bytes = 0;
    uintptr_t key = 0;
    OVERLAPPED* overlapped = nullptr;
};

class CCompletionPort {
public:
    void Post(const COMPLETION_PACKET& packet) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_closed) {
                return;
            }
            m_packets.push_back(packet);
            // Waking a waiter costs a futex call only when one waits; none does when the
            // port's owner is told by its notify routine instead.
            if (m_waiters != 0) {
                m_ready.notify_one();
            }
        }
        // Its own lock, so that removing the routine can wait for a call in progress
        // without holding up the port.
        std::lock_guard<std::mutex> guard(m_notifyLock);
        if (m_notify != nullptr) {
            m_notify(m_notifyContext);
        }
    }

    void SetNotify(PPORT_NOTIFY_ROUTINE routine, void* context) {
        std::lock_guard<std::mutex> guard(m_notifyLock);
        m_notify = routine;
        m_notifyContext = context;
    }

    EPortWait Wait(uint32_t timeoutMs, COMPLETION_PACKET& packet) {
        std::unique_lock<std::mutex> lock(m_lock);
        const auto ready = [this] { return m_closed || !m_packets.empty(); };
        if (!ready()) {
            if (timeoutMs == 0) {
                return EPortWait::Timeout;  // a poll: no clock read, no wait
            }
            ++m_waiters;
            bool came = true;
            if (timeoutMs == 0xFFFFFFFFu) {
                m_ready.wait(lock, ready);
            } else {
                came = m_ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
            }
            --m_waiters;
            if (!came) {
                return EPortWait::Timeout;
            }
        }
        if (m_closed) {
            return EPortWait::Failed;
        }
        packet = m_packets.front();
        m_packets.pop_front();
        return EPortWait::Dequeued;
    }

    // After Close no notify routine runs any more (one in progress is waited for), so its
    // context may go once the port is closed.
    void Close() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_closed = true;
            m_packets.clear();
            m_ready.notify_all();
        }
        SetNotify(nullptr, nullptr);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<COMPLETION_PACKET> m_packets;
    int m_waiters = 0;
    bool m_closed = false;

    std::mutex m_notifyLock;  // guards the routine and its context
    PPORT_NOTIFY_ROUTINE m_notify = nullptr;
    void* m_notifyContext = nullptr;
};

// The object namespace and the handle table of the process.
class CIoManager {
public:
    static CIoManager& Instance() {
        static CIoManager manager;
        return manager;
    }

    bool Publish(const std::shared_ptr<CDeviceObject>& device, const std::string& name) {
        std::lock_guard<std::mutex> guard(m_lock);
        const std::string key = Fold(name);
        if (key.empty() || !device->m_name.empty() || m_names.count(key) != 0) {
            return false;
        }
        m_names.emplace(key, device);
        device->m_name = key;
        return true;
    }

    void Unpublish(CDeviceObject& device) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!device.m_name.empty()) {
            m_names.erase(device.m_name);
            device.m_name.clear();
        }
    }

    bool IsPublished(const CDeviceObject& device) {
        std::lock_guard<std::mutex> guard(m_lock);
        return !device.m_name.empty();
    }

    HANDLE CreateFile(const std::string& name, uint32_t flags, NTSTATUS& status) {
        std::shared_ptr<CDeviceObject> device;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            const auto it = m_names.find(Fold(name));
            if (it != m_names.end()) {
                device = it->second;
            }
        }
        if (!device) {
            status = STATUS_OBJECT_NAME_NOT_FOUND;
            return kInvalidHandle;
        }
        std::shared_ptr<CFileObject> file(
            new CFileObject(device, (flags & kFileFlagOverlapped) != 0));
        status = STATUS_OBJECT_NAME_NOT_FOUND;
        CallDriver(*device,
                   [&](IDeviceDispatch& dispatch) { status = dispatch.DispatchCreate(*file); });
        if (NtError(status)) {
            return kInvalidHandle;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        const HANDLE handle = ++m_nextHandle;
        m_files.emplace(handle, std::move(file));
        return handle;
    }

    NTSTATUS DeviceIoControl(HANDLE handle, uint32_t code, const void* input, uint32_t inputLength,
                             void* output, uint32_t outputLength, uint32_t* bytesReturned,
                             OVERLAPPED* overlapped) {
        const std::shared_ptr<CFileObject> file = FindFile(handle);
        if (!file) {
            return STATUS_INVALID_HANDLE;
        }
        if ((input == nullptr && inputLength != 0) || (output == nullptr && outputLength != 0)) {
            return STATUS_INVALID_PARAMETER;
        }
        std::shared_ptr<CIrp> irp(new CIrp);
        irp->m_file = file;
        irp->m_code = code;
        irp->m_inputLength = inputLength;
        irp->m_outputLength = outputLength;
        const uint32_t method = TransferMethod(code);
        if (method == METHOD_BUFFERED) {
            irp->m_systemBuffer.resize(std::max(inputLength, outputLength));
            irp->m_userOutput = output;
        } else if (method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) {
            irp->m_systemBuffer.resize(inputLength);
            if (outputLength != 0) {
                irp->m_mdl = CLockedBuffer::Lock(output, outputLength);
                if (!irp->m_mdl) {
                    return STATUS_INSUFFICIENT_RESOURCES;
                }
            }
        } else {
            return STATUS_INVALID_PARAMETER;  // no engine passes raw user addresses
        }
        if (inputLength != 0) {
            std::memcpy(irp->m_systemBuffer.data(), input, inputLength);
        }
        irp->m_overlapped = file->m_overlapped ? overlapped : nullptr;
        irp->m_synchronous = irp->m_overlapped == nullptr;
        if (overlapped != nullptr) {
            overlapped->status = STATUS_PENDING;
            overlapped->information = 0;
            overlapped->bufferToken = irp->m_mdl ? irp->m_mdl->Token() : 0;
        }
        {
            std::lock_guard<std::mutex> guard(file->m_lock);
            file->m_pending.push_back(irp);
        }

        NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
        CallDriver(*file->m_device, [&](IDeviceDispatch& dispatch) {
            status = dispatch.DispatchDeviceControl(*irp);
        });
        if (status != STATUS_PENDING) {
            // A request that fails at once queues no completion, as callers expect.
            Complete(*irp, status, irp->m_information, !NtError(status));
        }
        if (irp->m_synchronous) {
            std::unique_lock<std::mutex> lock(irp->m_lock);
            irp->m_completedCond.wait(lock, [&] { return irp->m_completed; });
            status = irp->m_finalStatus;
        }
        if (bytesReturned != nullptr && status != STATUS_PENDING) {
            std::lock_guard<std::mutex> guard(irp->m_lock);
            *bytesReturned = static_cast<uint32_t>(irp->m_finalInformation);
        }
        return status;
    }

    // postPacket is false only for a request that failed at once.
    void Complete(CIrp& irp, NTSTATUS status, size_t information, bool postPacket) {
        const std::shared_ptr<CIrp> keep = irp.shared_from_this();
        irp.m_cancelRoutine.store(nullptr, std::memory_order_release);
        {
            std::lock_guard<std::mutex> guard(irp.m_lock);
            if (irp.m_claimed) {
                return;  // completed twice: the second completion is ignored
            }
            irp.m_claimed = true;
        }
        information = std::min<size_t>(information, irp.m_outputLength);
        if (TransferMethod(irp.m_code) == METHOD_BUFFERED) {
            if (NtError(status)) {
                information = 0;
            } else if (information != 0) {
                std::memcpy(irp.m_userOutput, irp.m_systemBuffer.data(), information);
            }
        }
        irp.m_mdl.reset();  // the caller's buffer is unlocked before the caller learns of it
        if (irp.m_overlapped != nullptr) {
            irp.m_overlapped->status = status;
            irp.m_overlapped->information = information;
        }
        CFileObject& file = *irp.m_file;
        std::shared_ptr<CCompletionPort> port;
        uintptr_t key = 0;
        {
            std::lock_guard<std::mutex> guard(file.m_lock);
            auto& pending = file.m_pending;
            pending.erase(std::remove(pending.begin(), pending.end(), keep), pending.end());
            port = file.m_port;
            key = file.m_portKey;
            if (pending.empty()) {
                file.m_drained.notify_all();
            }
        }
        if (!irp.m_synchronous && postPacket && port) {
            port->Post({static_cast<uint32_t>(information), key, irp.m_overlapped});
        }
        std::lock_guard<std::mutex> guard(irp.m_lock);
        irp.m_completed = true;
        irp.m_finalStatus = status;
        irp.m_finalInformation = information;
        irp.m_completedCond.notify_all();
    }

    bool CancelIoEx(HANDLE handle, OVERLAPPED* overlapped) {
        const std::shared_ptr<CFileObject> file = FindFile(handle);
        if (!file) {
            return false;
        }
        std::vector<std::shared_ptr<CIrp>> selected;
        {
            std::lock_guard<std::mutex> guard(file->m_lock);
            for (const auto& irp : file->m_pending) {
                if (overlapped == nullptr || irp->m_overlapped == overlapped) {
                    selected.push_back(irp);
                }
            }
        }
        for (const auto& irp : selected) {
            Cancel(*irp);
        }
        return !selected.empty();
    }

    bool CloseHandle(HANDLE handle) {
        std::shared_ptr<CFileObject> file;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (const auto port = m_ports.find(handle); port != m_ports.end()) {
                port->second->Close();
                m_ports.erase(port);
                return true;
            }
            const auto it = m_files.find(handle);
            if (it == m_files.end()) {
                return false;
            }
            file = std::move(it->second);
            m_files.erase(it);
        }
        CDeviceObject& device = *file->m_device;
        CallDriver(device, [&](IDeviceDispatch& dispatch) { dispatch.DispatchCleanup(*file); });
        std::vector<std::shared_ptr<CIrp>> leftovers;
        {
            std::lock_guard<std::mutex> guard(file->m_lock);
            leftovers = file->m_pending;
        }
        for (const auto& irp : leftovers) {
            Cancel(*irp);
        }
        {
            // A request the driver keeps without a cancel routine holds the close here, as
            // it would hold the process: its output must not be written after we return.
            std::unique_lock<std::mutex> lock(file->m_lock);
            file->m_drained.wait(lock, [&] { return file->m_pending.empty(); });
        }
        CallDriver(device, [&](IDeviceDispatch& dispatch) { dispatch.DispatchClose(*file); });
        return true;
    }

    HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingPort, uintptr_t key) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::shared_ptr<CFileObject> file;
        if (fileHandle != kInvalidHandle) {
            const auto it = m_files.find(fileHandle);
            if (it == m_files.end()) {
                return kInvalidHandle;
            }
            file = it->second;
        }
        std::shared_ptr<CCompletionPort> port;
        HANDLE portHandle = existingPort;
        if (existingPort != kInvalidHandle) {
            const auto it = m_ports.find(existingPort);
            if (it == m_ports.end()) {
                return kInvalidHandle;
            }
            port = it->second;
        } else {
            port = std::make_shared<CCompletionPort>();
        }
        if (file) {
            std::lock_guard<std::mutex> fileGuard(file->m_lock);
            if (file->m_port) {
                return kInvalidHandle;
            }
            file->m_port = port;
            file->m_portKey = key;
        }
        if (existingPort == kInvalidHandle) {
            portHandle = ++m_nextHandle;
            m_ports.emplace(portHandle, port);
        }
        return portHandle;
    }

    EPortWait GetQueuedCompletionStatus(HANDLE portHandle, uint32_t* bytes, uintptr_t* key,
                                        OVERLAPPED** overlapped, uint32_t timeoutMs) {
        std::shared_ptr<CCompletionPort> port;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            const auto it = m_ports.find(portHandle);
            if (it == m_ports.end()) {
                return EPortWait::Failed;
            }
            port = it->second;
        }
        COMPLETION_PACKET packet;
        const EPortWait result = port->Wait(timeoutMs, packet);
        if (result == EPortWait::Dequeued) {
            if (bytes != nullptr) {
                *bytes = packet.bytes;
            }
            if (key != nullptr) {
                *key = packet.key;
            }
            if (overlapped != nullptr) {
                *overlapped = packet.overlapped;
            }
        }
        return result;
    }

    bool SetCompletionPortNotify(HANDLE portHandle, PPORT_NOTIFY_ROUTINE routine, void* context) {
        std::shared_ptr<CCompletionPort> port;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            const auto it = m_ports.find(portHandle);
            if (it == m_ports.end()) {
                return false;
            }
            port = it->second;
        }
        port->SetNotify(routine, context);
        return true;
    }

    static void Cancel(CIrp& irp) {
        irp.m_cancelled.store(true, std::memory_order_release);
        const PCANCEL_ROUTINE routine = irp.m_cancelRoutine.exchange(nullptr);
        if (routine != nullptr) {
            void* const context = irp.m_cancelContext.load(std::memory_order_acquire);
            CallDriver(*irp.m_file->m_device, [&](IDeviceDispatch&) { routine(irp, context); });
        }
    }

private:
    static std::string Fold(const std::string& name) {
        std::string key = name;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return key;
    }

    std::shared_ptr<CFileObject> FindFile(HANDLE handle) {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_files.find(handle);
        return it == m_files.end() ? nullptr : it->second;
    }

    std::mutex m_lock;
    std::map<std::string, std::shared_ptr<CDeviceObject>> m_names;
    std::map<HANDLE, std::shared_ptr<CFileObject>> m_files;
    std::map<HANDLE, std::shared_ptr<CCompletionPort>> m_ports;
    HANDLE m_nextHandle = 0;
};

PCANCEL_ROUTINE CIrp::SetCancelRoutine(PCANCEL_ROUTINE routine, void* context) {
    if (routine != nullptr) {
        m_cancelContext.store(context, std::memory_order_release);
    }
    return m_cancelRoutine.exchange(routine, std::memory_order_acq_rel);
}

bool CIrp::ArmCancelRoutine(PCANCEL_ROUTINE routine, void* context) {
    SetCancelRoutine(routine, context);
    if (IsCancelled() && m_cancelRoutine.exchange(nullptr) != nullptr) {
        return false;
    }
    // Either not cancelled, or a cancellation took the routine and will run it.
    return true;
}

void CompleteRequest(CIrp& irp, NTSTATUS status, size_t information) {
    CIoManager::Instance().Complete(irp, status, information, true);
}

CDeviceRegistration::CDeviceRegistration(IDeviceDispatch& dispatch)
    : m_device(std::make_shared<CDeviceObject>(dispatch)) {}

CDeviceRegistration::~CDeviceRegistration() {
    CIoManager::Instance().Unpublish(*m_device);
    m_device->Disconnect();
}

bool CDeviceRegistration::Publish(const std::string& name) {
    return CIoManager::Instance().Publish(m_device, name);
}

void CDeviceRegistration::Unpublish() {
    CIoManager::Instance().Unpublish(*m_device);
}

bool CDeviceRegistration::IsPublished() const {
    return CIoManager::Instance().IsPublished(*m_device);
}

HANDLE CreateFile(const std::string& name, uint32_t flags, NTSTATUS* status) {
    NTSTATUS result = STATUS_SUCCESS;
    const HANDLE handle = CIoManager::Instance().CreateFile(name, flags, result);
    if (status != nullptr) {
        *status = result;
    }
    return handle;
}

NTSTATUS DeviceIoControl(HANDLE handle, uint32_t code, const void* input, uint32_t inputLength,
                         void* output, uint32_t outputLength, uint32_t* bytesReturned,
                         OVERLAPPED* overlapped) {
    return CIoManager::Instance().DeviceIoControl(handle, code, input, inputLength, output,
                                                  outputLength, bytesReturned, overlapped);
}

bool CancelIoEx(HANDLE handle, OVERLAPPED* overlapped) {
    return CIoManager::Instance().CancelIoEx(handle, overlapped);
}

bool CloseHandle(HANDLE handle) {
    return CIoManager::Instance().CloseHandle(handle);
}

HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existingPort, uintptr_t key) {
    return CIoManager::Instance().CreateIoCompletionPort(file, existingPort, key);
}

EPortWait GetQueuedCompletionStatus(HANDLE port, uint32_t* bytes, uintptr_t* key,
                                    OVERLAPPED** overlapped, uint32_t timeoutMs) {
    return CIoManager::Instance().GetQueuedCompletionStatus(port, bytes, key, overlapped,
                                                            timeoutMs);
}

bool SetCompletionPortNotify(HANDLE port, PPORT_NOTIFY_ROUTINE routine, void* context) {
    return CIoManager::Instance().SetCompletionPortNotify(port, routine, context);
}

}  // namespace platform::kernel
