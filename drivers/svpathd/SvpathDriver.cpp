#include "drivers/svpathd/SvpathDriver.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <new>

#include "drivers/svpathd/ResendSettings.h"
#include "drivers/svpathd/StreamFrame.h"
#include "platform/kernel/DeferredCalls.h"

namespace svpathd {

using platform::kernel::CFileObject;
using platform::kernel::STATUS_BUFFER_TOO_SMALL;
using platform::kernel::STATUS_INSUFFICIENT_RESOURCES;
using platform::kernel::STATUS_INVALID_PARAMETER;
using platform::kernel::STATUS_SUCCESS;
using platform::kernel::STATUS_UNSUCCESSFUL;

bool CBinding::Send(const uint8_t* frame, size_t length) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_send && m_send(frame, length);
}

void CBinding::Detach() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_send = nullptr;
}

bool CBinding::IsBound() {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<bool>(m_send);
}

namespace {

// Set while the calling thread offers frames to the streams: the resend requests they find
// then leave from this thread once the frames are taken (SendFromReceive), instead of waking
// the deferred-call thread for each, which costs two thread switches apiece.
thread_local bool t_takingFrames = false;

}  // namespace

// The stream of one open handle: its capture engine, its active flag and its queue of
// resend requests, sent from a deferred call, or by the receiving thread after its frames.
class CSvpathDriver::CStream final : public ICaptureHost {
public:
    CStream(CSvpathDriver& driver, const CFileObject& file)
        : file(&file),
          m_driver(driver),
          m_sendDpc([this] { SendQueued(); }),
          capture(*this, driver.m_log, driver.m_copy, Options(), &file) {}

    static CAPTURE_OPTIONS Options() {
        CAPTURE_OPTIONS options;
        options.resend = ReadResendPolicy(kServiceKey);
        return options;
    }

    void SendResend(void* binding, const uint8_t (&frame)[svpath::kResendFrameSize]) override {
        {
            std::lock_guard<std::mutex> guard(m_sendLock);
            SEND_ENTRY& entry = m_sendList.emplace_back();
            entry.binding = static_cast<CBinding*>(binding);
            std::memcpy(entry.frame, frame, sizeof entry.frame);
        }
        if (t_takingFrames) {
            m_sendPending.store(true, std::memory_order_relaxed);
        } else if (!m_sendDpc.Queue()) {
            m_driver.m_log.Print(kLogErrors, "SVPATHD: DPC already in queue\n");
        }
    }

    // Sends the requests queued while the calling thread took frames; outside the stream's
    // lock (only leaf locks are taken).
    void SendFromReceive() {
        if (m_sendPending.exchange(false, std::memory_order_relaxed)) {
            SendQueued();
        }
    }

    uint16_t NextRequestId(uint32_t cameraAddress) override {
        return m_driver.m_requestIds.Next(cameraAddress);
    }

    const CFileObject* const file;
    std::atomic<bool> active{true};  // cleared for good by any cancellation
    // The configured target: address in bits 0-31, bit 32 set, port in bits 33-48; 0 before.
    std::atomic<uint64_t> target{0};

private:
    struct SEND_ENTRY {
        CBinding* binding = nullptr;
        uint8_t frame[svpath::kResendFrameSize] = {};
    };

    void SendQueued() {
        for (;;) {
            SEND_ENTRY entry;
            {
                std::lock_guard<std::mutex> guard(m_sendLock);
                if (m_sendList.empty()) {
                    return;
                }
                entry = m_sendList.front();
                m_sendList.pop_front();
            }
            const bool sent =
                entry.binding != nullptr && entry.binding->Send(entry.frame, sizeof entry.frame);
            SVPATH_RESEND_FRAME request;
            std::memcpy(&request, entry.frame, sizeof request);
            m_driver.m_log.Print(
                kLogErrors,
                "SVPATHD: SVPATHDPSendComplete(): Sent retransmit request: BID=%u, PID=[%u-%u], "
                "Status=0x%08X\n",
                request.resend.blockId.Get(),
                request.resend.firstPacketId.Get() & gvcp::kPacketIdMask,
                request.resend.lastPacketId.Get() & gvcp::kPacketIdMask,
                sent ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
        }
    }

    CSvpathDriver& m_driver;
    std::mutex m_sendLock;
    std::deque<SEND_ENTRY> m_sendList;
    std::atomic<bool> m_sendPending{false};  // queued while frames were taken
    platform::kernel::CDpc m_sendDpc;

public:
    // Declared last, destroyed first: its timers may still queue resend requests.
    CCaptureStream capture;
};

CSvpathDriver::CSvpathDriver(COPY_ROUTINE copy)
    : m_log(kServiceKey, platform::TraceCategory::Svpathd, kLogClassLevels),
      m_copy(copy),
      m_device(std::make_unique<platform::kernel::CDeviceRegistration>(*this)) {
    m_log.Reload();
    if (m_copy == nullptr) {
        const COPY_CHOICE choice = SelectCopyRoutine(ProcessorVendor());
        // The capture streams fence once per batch and before a block leaves them.
        m_copy = choice.unfenced;
        m_log.Print(kLogLife, "SVPATHD: DriverEntry(): Using the %s copy routine\n", choice.name);
    }
}

CSvpathDriver::~CSvpathDriver() {
    // No new handle and no request reaches us after this; then every stream goes.
    m_device.reset();
    std::vector<std::unique_ptr<CStream>> streams;
    {
        std::unique_lock<std::shared_mutex> lock(m_streamListLock);
        streams.swap(m_streams);
        m_streamCount.store(0, std::memory_order_release);
    }
    for (const auto& stream : streams) {
        stream->capture.CancelAll();
    }
    streams.clear();
    m_log.Print(kLogLife, "SVPATHD: Driver unloaded\n");
}

CBinding* CSvpathDriver::BindAdapter(std::string adapterName, SEND_FRAME send) {
    std::lock_guard<std::mutex> guard(m_bindingLock);
    m_bindings.push_back(std::make_unique<CBinding>(std::move(adapterName), std::move(send)));
    if (++m_boundCount == 1 && !m_device->Publish(kSvpathDeviceName)) {
        m_log.Print(kLogErrors,
                    "SVPATHD: SVPATHDPBindAdapter( \"%s\" ): Failed to register device\n",
                    m_bindings.back()->AdapterName().c_str());
    }
    return m_bindings.back().get();
}

void CSvpathDriver::UnbindAdapter(CBinding* binding) {
    std::lock_guard<std::mutex> guard(m_bindingLock);
    if (binding == nullptr || !binding->IsBound()) {
        return;
    }
    binding->Detach();
    if (--m_boundCount == 0) {
        m_device->Unpublish();
    }
}

bool CSvpathDriver::ReceiveFrame(CBinding& binding, const uint8_t* frame, size_t capturedLength) {
    const FRAME_SPAN span{frame, capturedLength};
    return ReceiveFrames(binding, &span, 1) != 0;
}

size_t CSvpathDriver::ReceiveFrames(CBinding& binding, const FRAME_SPAN* frames, size_t count,
                                    FRAME_OUTLOOK* outlook) {
    if (m_streamCount.load(std::memory_order_acquire) == 0) {
        return 0;
    }
    constexpr size_t kChunk = CCaptureStream::kMaxBatch;
    size_t consumed = 0;
    std::shared_lock<std::shared_mutex> lock(m_streamListLock);
    t_takingFrames = true;
    for (size_t start = 0; start < count; start += kChunk) {
        // Parsed once for every stream; frames that are not IPv4 UDP are left out.
        STREAM_FRAME views[kChunk];
        size_t parsed = 0;
        const size_t end = std::min(count, start + kChunk);
        for (size_t i = start; i < end; ++i) {
            if (ParseStreamFrame(frames[i].data, frames[i].length, views[parsed])) {
                views[parsed++].ageNs = frames[i].ageNs;
            }
        }
        if (parsed == 0) {
            continue;
        }
        // Every active stream sees the frames, also those another one has claimed.
        uint64_t claimed = 0;
        for (const auto& stream : m_streams) {
            if (stream->active.load(std::memory_order_relaxed)) {
                claimed |= stream->capture.ProcessPackets(views, parsed, &binding);
            }
        }
        consumed += static_cast<size_t>(std::popcount(claimed));
    }
    t_takingFrames = false;
    for (const auto& stream : m_streams) {
        stream->SendFromReceive();
    }
    if (outlook != nullptr) {
        // Every stream's, also of those that took nothing now: their blocks may wait still.
        FRAME_OUTLOOK merged;
        for (const auto& stream : m_streams) {
            if (stream->active.load(std::memory_order_relaxed)) {
                merged.Merge(stream->capture.Outlook());
            }
        }
        *outlook = merged;
    }
    return consumed;
}

CAPTURE_DIAGNOSTICS CSvpathDriver::Diagnostics() const {
    CAPTURE_DIAGNOSTICS total;
    std::shared_lock<std::shared_mutex> lock(m_streamListLock);
    for (const auto& stream : m_streams) {
        const CAPTURE_DIAGNOSTICS one = stream->capture.Diagnostics();
        total.droppedPackets += one.droppedPackets;
        total.resendRequests += one.resendRequests;
        total.duplicatePackets += one.duplicatePackets;
        total.stalePackets += one.stalePackets;
    }
    return total;
}

NTSTATUS CSvpathDriver::DispatchCreate(CFileObject& file) {
    std::unique_ptr<CStream> stream(new (std::nothrow) CStream(*this, file));
    if (!stream) {
        m_log.Print(kLogErrors, "SVPATHD: SVPATHDCCreate(): Failed to allocate stream data\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    uint32_t total = 0;
    {
        std::unique_lock<std::shared_mutex> lock(m_streamListLock);
        m_streams.push_back(std::move(stream));
        total = m_streamCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    }
    m_log.Print(kLogLife, "SVPATHD: SVPATHDCCreate(): Added new stream. Total: %u\n", total);
    m_log.Reload();
    return STATUS_SUCCESS;
}

void CSvpathDriver::DispatchCleanup(CFileObject& file) {
    std::unique_ptr<CStream> stream;
    uint32_t total = 0;
    {
        std::unique_lock<std::shared_mutex> lock(m_streamListLock);
        const auto it = std::find_if(m_streams.begin(), m_streams.end(),
                                     [&](const auto& s) { return s->file == &file; });
        if (it == m_streams.end()) {
            m_log.Print(kLogErrors, "SVPATHD: SVPATHDCCleanup(): Client not found\n");
            return;
        }
        stream = std::move(*it);
        m_streams.erase(it);
        total = m_streamCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }
    stream->capture.CancelAll();
    stream.reset();  // waits for its timers and its send call
    m_log.Print(kLogLife, "SVPATHD: SVPATHDRemoveStream(): Removed stream. Total: %u\n", total);
    NotifyStreamsChanged();
}

void CSvpathDriver::SetStreamListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> guard(m_listenerLock);
    m_streamListener = std::move(listener);
}

void CSvpathDriver::NotifyStreamsChanged() {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> guard(m_listenerLock);
        listener = m_streamListener;
    }
    if (listener) {
        listener();
    }
}

std::vector<CAPTURE_TARGET> CSvpathDriver::CaptureTargets() const {
    std::vector<CAPTURE_TARGET> targets;
    std::shared_lock<std::shared_mutex> lock(m_streamListLock);
    for (const auto& stream : m_streams) {
        const uint64_t key = stream->target.load(std::memory_order_acquire);
        if (key == 0) {
            continue;
        }
        const CAPTURE_TARGET target{static_cast<uint32_t>(key), static_cast<uint16_t>(key >> 33)};
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) {
            targets.push_back(target);
        }
    }
    return targets;
}

CSvpathDriver::CStream* CSvpathDriver::FindStreamLocked(const CFileObject& file) const {
    for (const auto& stream : m_streams) {
        if (stream->file == &file) {
            return stream.get();
        }
    }
    return nullptr;
}

NTSTATUS CSvpathDriver::DispatchDeviceControl(CIrp& irp) {
    m_log.Print(kLogEntryExit, "SVPATHD: SVPATHDCDeviceControl(): Entered\n");
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    bool configured = false;
    switch (irp.IoControlCode()) {
        case SVPATHD_NEXT_REQ_ID:
            status = NextRequestId(irp);
            break;
        case SVPATHD_CONFIG_STREAM:
        case SVPATHD_GET_STREAM_STATS:
        case SVPATHD_PUT_BUFFER:
        case SVPATHD_GET_IMAGE:
        case SVPATHD_FREE_BUFFER:
        case SVPATHD_ABORT_STREAM:
        case SVPATHD_RESET_STATS: {
            std::shared_lock<std::shared_mutex> lock(m_streamListLock);
            CStream* stream = FindStreamLocked(irp.FileObject());
            if (stream == nullptr) {
                m_log.Print(kLogErrors, "SVPATHD: SVPATHDCDeviceControl(): Stream not found\n");
                status = STATUS_UNSUCCESSFUL;
            } else {
                status = StreamRequest(*stream, irp);
            }
            configured = stream != nullptr && irp.IoControlCode() == SVPATHD_CONFIG_STREAM &&
                         status == STATUS_SUCCESS;
            break;
        }
        default:
            m_log.Print(kLogErrors,
                        "SVPATHD: SVPATHDCDeviceControl(): Invalid IOCTL request: 0x%08X\n",
                        irp.IoControlCode());
            break;
    }
    m_log.Print(kLogEntryExit, "SVPATHD: SVPATHDCDeviceControl(): Complete: 0x%08X\n", status);
    if (configured) {
        NotifyStreamsChanged();
    }
    return status;
}

namespace {

CAPTURE_CONFIG DecodeStreamConfig(const SVPATH_STREAM_CONFIG& record) {
    CAPTURE_CONFIG config;
    config.cameraAddress = record.CameraAddress();
    config.port = record.Port();
    config.frameSize = record.frameSize.Get();
    std::memcpy(config.resendTemplate, record.resendTemplate, sizeof config.resendTemplate);
    config.imageTimeMs = record.imageTime.Get();
    config.resendWindowMs = record.resendWindow.Get();
    config.resendEnabled = record.resendEnable != 0;
    return config;
}

}  // namespace

NTSTATUS CSvpathDriver::StreamRequest(CStream& stream, CIrp& irp) {
    const uint32_t in = irp.InputBufferLength();
    const uint32_t out = irp.OutputBufferLength();
    switch (irp.IoControlCode()) {
        case SVPATHD_CONFIG_STREAM: {
            if (in != sizeof(SVPATH_STREAM_CONFIG) || out != 0) {
                m_log.Print(kLogErrors,
                            "SVPATHD: SVPATHDConfigStream(): Invalid input data size - %u instead "
                            "of %u\n",
                            in, static_cast<unsigned>(sizeof(SVPATH_STREAM_CONFIG)));
                return STATUS_INVALID_PARAMETER;
            }
            SVPATH_STREAM_CONFIG record;
            std::memcpy(&record, irp.SystemBuffer(), sizeof record);
            const NTSTATUS status = stream.capture.Configure(DecodeStreamConfig(record));
            if (status == STATUS_SUCCESS) {
                stream.target.store(uint64_t{1} << 32 | uint64_t{record.CameraAddress()} |
                                        uint64_t{record.Port()} << 33,
                                    std::memory_order_release);
            }
            return status;
        }
        case SVPATHD_GET_STREAM_STATS: {
            if (out != sizeof(SVPATH_STREAM_STATS) || in != 0) {
                m_log.Print(kLogErrors,
                            "SVPATHD: SVPATHDGetStreamStats(): Invalid output data size\n");
                return STATUS_INVALID_PARAMETER;  // and no bytes reported
            }
            SVPATH_STREAM_STATS stats;
            stream.capture.ReadStatistics(stats);
            std::memcpy(irp.SystemBuffer(), &stats, sizeof stats);
            irp.SetInformation(sizeof stats);
            return STATUS_SUCCESS;
        }
        case SVPATHD_PUT_BUFFER:
            if (in != 0) {
                m_log.Print(kLogErrors, "SVPATHD: SVPATHDCPutBuffer(): Invalid input size (%u)\n",
                            in);
                return STATUS_INVALID_PARAMETER;
            }
            return stream.capture.PutBuffer(irp, &CSvpathDriver::CancelRoutine, this);
        case SVPATHD_GET_IMAGE:
            if (out != sizeof(SVPATH_IMAGE_RESULT) || in != 0) {
                m_log.Print(kLogErrors, "SVPATHD: SVPATHDCGetImage(): Invalid output size (%u)\n",
                            out);
                return STATUS_INVALID_PARAMETER;
            }
            return stream.capture.GetImage(irp, &CSvpathDriver::CancelRoutine, this);
        case SVPATHD_FREE_BUFFER:
            if (in != sizeof(uint32_t) || out != 0) {
                m_log.Print(kLogErrors, "SVPATHD: SVPATHDCFreeBuffer(): Invalid input size (%u)\n",
                            in);
                return STATUS_INVALID_PARAMETER;
            }
            return stream.capture.FreeBuffer(wire::LoadLE<uint32_t>(irp.SystemBuffer()));
        case SVPATHD_ABORT_STREAM:
            if (in != 0 || out != 0) {
                return STATUS_INVALID_PARAMETER;
            }
            stream.capture.CancelAll();
            return STATUS_SUCCESS;
        case SVPATHD_RESET_STATS:
            if (in != 0 || out != 0) {
                return STATUS_INVALID_PARAMETER;
            }
            stream.capture.ResetStatistics();
            return STATUS_SUCCESS;
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS CSvpathDriver::NextRequestId(CIrp& irp) {
    if (irp.InputBufferLength() != sizeof(uint32_t)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (irp.OutputBufferLength() < sizeof(uint16_t)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    const uint16_t id = m_requestIds.Next(wire::LoadLE<uint32_t>(irp.SystemBuffer()));
    wire::StoreLE(irp.SystemBuffer(), id);
    irp.SetInformation(sizeof id);
    return STATUS_SUCCESS;
}

void CSvpathDriver::CancelRoutine(CIrp& irp, void* context) {
    auto* driver = static_cast<CSvpathDriver*>(context);
    std::shared_lock<std::shared_mutex> lock(driver->m_streamListLock);
    CStream* stream = driver->FindStreamLocked(irp.FileObject());
    // The request always belongs to the stream of its own handle; a cancellation switches
    // that stream's capture off for good.
    if (stream != nullptr && stream->capture.CancelRequest(irp)) {
        stream->active.store(false, std::memory_order_relaxed);
    }
}

}  // namespace svpathd
