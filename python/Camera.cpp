/*
 * Lists and opens cameras and delivers their frames, reporting failures as CPortixError. A
 * CCameraHandle holds the transport layer, the camera and its features; a CStream shares ownership
 * of the handle and builds a data stream, a buffer pool and a new-buffer event on it. The caller
 * runs Start once and then Next for each frame. Stop is final: another Start throws. Closing the
 * handle stops the attached stream before the camera goes away.
 */
#include "python/Camera.h"

#include <algorithm>
#include <chrono>

#include "tools/portix/CliError.h"
#include "tools/portix/Streaming.h"

namespace portixpy {

namespace {

// Upper limit of a single wait in Next, and so roughly how far a call can overrun its timeout.
constexpr uint32_t kWaitSliceMs = 50;
constexpr uint64_t kMaxPayloadBytes = 1ull << 30;

// Runs f, turning the command line code's CCliError into CPortixError.
template <typename F>
auto Translate(F&& f) -> decltype(f()) {
    // Only CCliError is caught here. A CPortixError thrown inside f, for instance by Check, keeps
    // its own status instead of having one derived from its text.
    try {
        return f();
    } catch (const portixcli::CCliError& failure) {
        throw CPortixError(StatusFromText(failure.what()), failure.what());
    }
}

}  // namespace

void Check(int32_t status, const std::string& what) {
    if (status != GC_ERR_SUCCESS) {
        throw CPortixError(status, what + ": " + portixcli::StatusName(status));
    }
}

// CCliError is read only through its text here, so the status is recovered by searching that text
// for a status name. Text that names none in the range yields GC_ERR_ERROR.
int32_t StatusFromText(const std::string& text) {
    // The longest names first: GC_ERR_ERROR is part of no other name, but keep it last.
    for (int32_t status = GC_ERR_INVALID_BUFFER_SIZE; status >= GC_ERR_FILE_IO; --status) {
        if (status != GC_ERR_ERROR &&
            text.find(portixcli::StatusName(status)) != std::string::npos) {
            return status;
        }
    }
    return GC_ERR_ERROR;
}

std::vector<CAMERA_ENTRY> ListCameras(const std::string& bus) {
    return Translate([&] {
        // The transport layer lives only for this call, so the results are copied into plain
        // entries. The index is the position in this one listing.
        portixcli::CTransportLayer tl;
        const portixcli::CAMERA_LISTING listing = portixcli::ListCameras(tl, bus);
        std::vector<CAMERA_ENTRY> entries;
        for (size_t i = 0; i < listing.devices.size(); ++i) {
            entries.push_back(CAMERA_ENTRY{static_cast<uint32_t>(i), listing.devices[i].bus,
                                           listing.devices[i].name});
        }
        return entries;
    });
}

// ---- CCameraHandle ------------------------------------------------------------------

CCameraHandle::CCameraHandle(const std::string& selector, const std::string& bus, bool control) {
    // Each step needs the one before it. If one throws, the destructor does not run, but the
    // members already set release what they own.
    Translate([&] {
        m_tl = std::make_unique<portixcli::CTransportLayer>();
        m_camera = portixcli::OpenCamera(*m_tl, selector, bus,
                                         control ? DEVICE_ACCESS_CONTROL : DEVICE_ACCESS_NONE);
        m_features = std::make_unique<portixgst::CFeatures>(m_camera->Handle());
    });
}

CCameraHandle::~CCameraHandle() {
    Close();
}

const std::string& CCameraHandle::Name() const {
    // The functions return a reference, so a closed camera needs a string that outlives the call.
    static const std::string kNone;
    return m_camera ? m_camera->Name() : kNone;
}

const std::string& CCameraHandle::Bus() const {
    static const std::string kNone;
    return m_camera ? m_camera->BusName() : kNone;
}

DEV_HANDLE CCameraHandle::Device() const {
    if (!m_camera) {
        throw CPortixError(GC_ERR_INVALID_HANDLE, "the camera is closed");
    }
    return m_camera->Handle();
}

portixgst::CFeatures& CCameraHandle::Features() {
    if (!m_features) {
        throw CPortixError(GC_ERR_INVALID_HANDLE, "the camera is closed");
    }
    return *m_features;
}

// Tears down in reverse order of opening: the stream uses the device and the features, the
// features use the camera's handle, and the camera was opened through the transport layer.
// Repeated calls find empty pointers and do nothing, which lets the destructor call it after an
// explicit Close.
void CCameraHandle::Close() {
    if (m_stream != nullptr) {
        m_stream->Stop();
    }
    m_features.reset();
    m_camera.reset();
    m_tl.reset();
}

// ---- CStream ------------------------------------------------------------------------

CStream::CStream(std::shared_ptr<CCameraHandle> camera, uint32_t buffers, uint32_t timeoutMs,
                 bool negotiate)
    : m_camera(std::move(camera)), m_timeoutMs(std::max<uint32_t>(timeoutMs, 1)) {
    // Both calls throw on a closed camera, before there is anything to undo.
    const DEV_HANDLE device = m_camera->Device();
    portixgst::CFeatures& features = m_camera->Features();
    try {
        Set(device, features, buffers, negotiate);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the cleanup has
        // to be called here.
        Stop();  // what was set up so far
        throw;
    }
    // Attached last, so the handle learns only of a stream that was set up completely.
    m_camera->Attach(this);
}

void CStream::Set(DEV_HANDLE device, portixgst::CFeatures& features, uint32_t buffers,
                  bool negotiate) {
    Translate([&] {
        // An unreadable or negative size becomes 0 and is refused below, as is one above 2^30
        // bytes. This happens before any resource is created, because the size determines the
        // buffers announced to the stream.
        m_payload =
            features.Readable("PayloadSize")
                ? static_cast<uint64_t>(std::max<int64_t>(features.Integer("PayloadSize"), 0))
                : 0;
        if (m_payload == 0 || m_payload > kMaxPayloadBytes) {
            throw CPortixError(GC_ERR_ERROR, "the camera reports an unusable payload size of " +
                                                 std::to_string(m_payload) + " bytes");
        }
        if (features.Readable("GevTimestampTickFrequency")) {
            m_tickFrequency = static_cast<uint64_t>(
                std::max<int64_t>(features.Integer("GevTimestampTickFrequency"), 0));
        }
        // Negotiation comes before the data stream is opened, and its failure ends the setup.
        if (negotiate) {
            uint32_t size = 0;
            int32_t tests = 0;
            Check(Portix_NegotiatePacketSize(device, 0, 0, &size, &tests),
                  "cannot negotiate the packet size");
        }
        Check(DevCreateDataStream(device, 0, &m_stream), "cannot create the data stream");
        m_pool = std::make_shared<portixgst::CBufferPool>(m_stream);
        m_pool->Announce(buffers, m_payload);
        m_userEvent = Portix_CreateEvent(1, 0);
        if (m_userEvent == nullptr) {
            throw CPortixError(GC_ERR_ERROR, "cannot create an event");
        }
        Check(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, m_userEvent, &m_event),
              "cannot register the new-buffer event");
        m_streaming = std::make_unique<portixgst::CFeatureStreaming>(features);
    });
}

CStream::~CStream() {
    Stop();
}

// A second call while running does nothing. After Stop, m_streaming is empty, so the stream cannot
// be started again.
void CStream::Start() {
    if (m_running) {
        return;
    }
    if (m_stream == nullptr || !m_streaming) {
        throw CPortixError(GC_ERR_INVALID_HANDLE, "the stream was stopped");
    }
    Check(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
          "cannot start the acquisition");
    // The receiving side is started before the camera, so the first frames find it ready. The flag
    // is set between the two so that Stop still knows of the running acquisition if the camera's
    // start throws.
    m_running = true;
    Translate([&] { m_streaming->Start(); });
}

// Looks for a delivered buffer first and checks the deadline only when there is none, so a frame
// already waiting is returned even after the time is up. With a timeout of 120 ms and no event,
// the waits end near 50, 100 and 150 ms, and the call throws at about 150.
std::unique_ptr<FRAME> CStream::Next() {
    if (!m_running) {
        throw CPortixError(GC_ERR_ERROR, "the stream is not running");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
    for (;;) {
        BUFFER_ID id = 0;
        int32_t result = GC_ERR_SUCCESS;
        if (!portixcli::NextDeliveredBuffer(m_event, id, result)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                throw CPortixError(GC_ERR_TIMEOUT, "no frame from the camera for " +
                                                       std::to_string(m_timeoutMs) +
                                                       " ms: GC_ERR_TIMEOUT");
            }
            Portix_WaitEvent(m_userEvent, kWaitSliceMs);
            continue;
        }
        uint8_t* memory = m_pool->Memory(id);
        if (memory == nullptr) {
            continue;  // a wait that delivered no buffer of ours
        }
        auto frame = std::make_unique<FRAME>();
        frame->id = id;
        frame->data = memory;
        frame->width = static_cast<uint32_t>(BufferInfo(id, BUFFER_INFO_WIDTH));
        frame->height = static_cast<uint32_t>(BufferInfo(id, BUFFER_INFO_HEIGHT));
        frame->pixelFormat = static_cast<uint32_t>(BufferInfo(id, BUFFER_INFO_PIXELFORMAT));
        frame->layout = FrameLayout(frame->pixelFormat, frame->width, frame->height);
        frame->blockId = BufferInfo(id, BUFFER_INFO_BLOCK_ID);
        frame->timestamp = BufferInfo(id, BUFFER_INFO_TIMESTAMP);
        frame->status = result;
        // A frame that is incomplete or whose format does not fit the buffer is never handed
        // out: the array would show bytes of an older frame, or lie past the buffer.
        if (result != GC_ERR_SUCCESS || frame->layout.bytes == 0 ||
            frame->layout.bytes > m_payload) {
            ++m_statistics.incomplete;
            // The buffer goes back at once; otherwise each rejected frame would leave one buffer
            // fewer for the stream to fill. The search then goes on under the same deadline.
            m_pool->Requeue(id);
            continue;
        }
        ++m_statistics.completed;
        // Set only on a frame that is handed out; a rejected one has already been requeued above.
        frame->pool = m_pool;
        return frame;
    }
}

uint64_t CStream::StreamInfo(int32_t cmd) const {
    return m_stream != nullptr ? portixcli::StreamInfoValue(m_stream, cmd) : 0;
}

uint64_t CStream::BufferInfo(BUFFER_ID id, int32_t cmd) const {
    return portixcli::BufferInfoValue(m_stream, id, cmd);
}

// The completed and incomplete counts are kept by Next; the other two are read from the open
// stream. Counters of 7 and 3 give a resent value of 10. Without a stream, the figures saved by
// Stop are returned.
STREAM_STATISTICS CStream::Statistics() const {
    STREAM_STATISTICS statistics = m_statistics;
    if (m_stream != nullptr) {
        statistics.resent =
            StreamInfo(STREAM_INFO_MISSING_MINUS_LATE) + StreamInfo(STREAM_INFO_LATE_PACKETS);
        statistics.delivered = StreamInfo(STREAM_INFO_NUM_DELIVERED);
    }
    return statistics;
}

// Also runs for a stream that was only partly set up or is already stopped, from the constructor,
// the destructor and the handle's Close. The camera is stopped first, while the stream can still
// receive.
void CStream::Stop() {
    m_camera->Detach(this);
    m_streaming.reset();  // AcquisitionStop and TLParamsLocked = 0 on the camera
    if (m_stream != nullptr) {
        // The counters are read through the stream handle, so they must be saved before
        // CloseStream.
        m_statistics = Statistics();
    }
    CloseStream(m_stream, m_running, m_event, m_userEvent, m_pool);
}

}  // namespace portixpy
