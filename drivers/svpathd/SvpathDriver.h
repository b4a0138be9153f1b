// SVPATHD, the filter capture engine, as one object: its bindings to adapters, its
// control device "\\.\SVPATHD" with the eight control requests, one capture stream per
// open handle, the request-id table and the transmit path of its resend requests.
//
// The receive edge of each bound adapter offers every received frame to ReceiveFrame,
// from one thread per adapter; every active stream whose camera address and port match
// takes the frame, and the frame counts as consumed when one did. Resend requests are
// queued per stream and sent through the binding that delivered the block, with the
// binding's send function: by the receiving thread once its frames are taken, or from a
// deferred call when a block timer asked. The control device exists while at least one
// adapter is bound.
//
// Owned by whoever loads the engine; it must outlive every frame offered to it. Thread-
// safe. Locks, in order: the stream list (shared by frames and requests, exclusive to
// add and remove streams), one stream's lock, then leaves (request ids, send lists, a
// binding's send).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "drivers/svpathd/CaptureStream.h"
#include "drivers/svpathd/RequestIdTable.h"
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/IoManager.h"

namespace svpathd {

// The engine's service key (LogMask lives there).
constexpr char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\SVPATHD";

// Sends one complete Ethernet frame on an adapter; true when it went out.
using SEND_FRAME = std::function<bool(const uint8_t* frame, size_t length)>;

// One received frame as its receive edge holds it (valid for the call it is handed to).
struct FRAME_SPAN {
    const uint8_t* data = nullptr;
    size_t length = 0;  // as captured
    // How long before the hand-over the frame arrived (the kernel's receive time), so that
    // block times stay true when frames are taken in batches; 0 when not known.
    uint64_t ageNs = 0;
};

// What a configured stream captures: its camera's address and its port, both as they lie
// in the frames (network order).
struct CAPTURE_TARGET {
    uint32_t cameraAddress = 0;
    uint16_t port = 0;

    bool operator==(const CAPTURE_TARGET&) const = default;
};

// One adapter the engine is bound to. Lives as long as the driver, so that blocks and
// queued resend requests may name it after it was unbound (they are then dropped).
class CBinding {
public:
    CBinding(std::string adapterName, SEND_FRAME send)
        : m_adapterName(std::move(adapterName)), m_send(std::move(send)) {}
    const std::string& AdapterName() const { return m_adapterName; }
    // False when the adapter is unbound or the send fails.
    bool Send(const uint8_t* frame, size_t length);
    void Detach();
    bool IsBound();

private:
    const std::string m_adapterName;
    std::mutex m_lock;
    SEND_FRAME m_send;  // empty once unbound
};

class CSvpathDriver : public platform::kernel::IDeviceDispatch {
public:
    // Reads LogMask and chooses the copy routine for this processor; copy replaces the
    // choice (tests, benchmarks).
    explicit CSvpathDriver(COPY_ROUTINE copy = nullptr);
    // Removes every stream (their requests complete as cancelled) and the control device.
    ~CSvpathDriver() override;
    CSvpathDriver(const CSvpathDriver&) = delete;
    CSvpathDriver& operator=(const CSvpathDriver&) = delete;

    // Binds an adapter; the first binding publishes the control device. The result stays
    // valid until the driver is destroyed.
    CBinding* BindAdapter(std::string adapterName, SEND_FRAME send);
    // The last unbinding withdraws the control device name (open handles keep working).
    void UnbindAdapter(CBinding* binding);

    // A frame received on binding, capturedLength bytes; true when a stream consumed it.
    bool ReceiveFrame(CBinding& binding, const uint8_t* frame, size_t capturedLength);
    // The frames a receive edge took in one go, in arrival order: the stream list is locked
    // once and each stream takes its frames under one lock of its own. Returns how many
    // a stream consumed; with outlook, what the active streams expect next.
    size_t ReceiveFrames(CBinding& binding, const FRAME_SPAN* frames, size_t count,
                         FRAME_OUTLOOK* outlook = nullptr);

    // Capture diagnostics summed over the open streams (tests and diagnostics).
    CAPTURE_DIAGNOSTICS Diagnostics() const;

    // The receive edges pass on only what a configured stream may take. The listener is
    // called, outside the engine's locks, after a stream was configured or removed; it may
    // call CaptureTargets. Set it before the first stream is opened.
    void SetStreamListener(std::function<void()> listener);
    // The targets of the configured streams, each once.
    std::vector<CAPTURE_TARGET> CaptureTargets() const;

    // IDeviceDispatch
    NTSTATUS DispatchCreate(platform::kernel::CFileObject& file) override;
    void DispatchCleanup(platform::kernel::CFileObject& file) override;
    NTSTATUS DispatchDeviceControl(CIrp& irp) override;

private:
    class CStream;

    CStream* FindStreamLocked(const platform::kernel::CFileObject& file) const;
    NTSTATUS StreamRequest(CStream& stream, CIrp& irp);
    NTSTATUS NextRequestId(CIrp& irp);
    static void CancelRoutine(CIrp& irp, void* context);
    void NotifyStreamsChanged();

    platform::kernel::CDebugLog m_log;
    COPY_ROUTINE m_copy;
    CRequestIdTable m_requestIds;
    std::unique_ptr<platform::kernel::CDeviceRegistration> m_device;

    std::mutex m_bindingLock;  // guards the bindings and their count
    std::vector<std::unique_ptr<CBinding>> m_bindings;
    size_t m_boundCount = 0;

    mutable std::shared_mutex m_streamListLock;
    std::vector<std::unique_ptr<CStream>> m_streams;
    std::atomic<uint32_t> m_streamCount{0};

    std::mutex m_listenerLock;
    std::function<void()> m_streamListener;
};

}  // namespace svpathd
