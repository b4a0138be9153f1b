/*
 * Opens and configures one camera, then passes its stream buffers on as GstBuffers without copying
 * the image. Open builds a chain in which each part uses the ones before it: transport layer,
 * camera, features, stream, pool, event, feature streaming. Start must follow a successful Open
 * and come before Next. In Next a buffer id goes from the new-buffer event to the pool's memory,
 * then either straight back to the queue or out in a GstBuffer that queues it again on release.
 * The counters and the interrupt flag are atomics, so other threads may use them while Next runs.
 */
#include "gst/CameraStream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "gst/BufferPool.h"
#include "gst/FeatureList.h"
#include "gst/FeatureStreaming.h"
#include "gst/PixelCaps.h"
#include "gst/TimestampMapper.h"
#include "tools/portix/CliError.h"
#include "tools/portix/Session.h"
#include "tools/portix/Streaming.h"

namespace portixgst {

namespace {

// The pool holds at least two buffers and aims at 2 GiB in all, so 1 GiB is the largest payload
// for which both limits can be met.
constexpr uint64_t kMaxPayloadBytes = 1ull << 30;
// Interrupt sets a flag without signalling the event, so this slice bounds how long Next sleeps
// before it looks at the flag and the deadline again.
constexpr uint32_t kWaitSliceMs = 50;

// Whole bytes only: "1500"; anything else is refused, so a typo never reaches the camera.
bool ParsePacketSize(const std::string& text, int64_t& size) {
    // Six digits at most keep strtoll far from overflow. "-1500" fails on its sign, "0001500" on
    // its length of seven.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 6) {
        return false;
    }
    size = std::strtoll(text.c_str(), nullptr, 10);
    return size >= 576 && size <= 16384;
}

}  // namespace

namespace {

// What a wrapped GstBuffer holds: the pool and the id to queue again when it is freed.
struct WRAPPED_BUFFER {
    std::shared_ptr<CBufferPool> pool;
    BUFFER_ID id;
};

// Runs on whichever thread frees the wrapped memory. Requeue comes before the delete because this
// may be the last reference to the pool, and the pool must still exist while its lock is held.
void ReleaseWrapped(gpointer data) {
    auto* wrapped = static_cast<WRAPPED_BUFFER*>(data);
    wrapped->pool->Requeue(wrapped->id);
    delete wrapped;
}

}  // namespace

// Defined here and not in the header, where the types behind the unique_ptr members are only
// declared and could not be destroyed.
CCameraStream::CCameraStream() = default;

CCameraStream::~CCameraStream() {
    Close();
}

std::string CCameraStream::CameraName() const {
    return m_camera ? m_camera->Name() : std::string();
}

bool CCameraStream::Open(const STREAM_OPTIONS& options, std::string& error) {
    Close();
    m_timeoutMs = std::max<uint32_t>(options.timeoutMs, 1);
    FEATURE_SETTINGS settings;
    if (!ParseFeatureList(options.features, settings, error)) {
        return false;
    }
    // Stays 0 for "auto". ParsePacketSize accepts nothing below 576, so 0 can mark the negotiated
    // case further down.
    int64_t packetSize = 0;
    if (options.packetSize != "auto" && !ParsePacketSize(options.packetSize, packetSize)) {
        error = "the packet size \"" + options.packetSize +
                "\" is neither \"auto\" nor a number of bytes from 576 to 16384";
        return false;
    }
    try {
        m_tl = std::make_unique<portixcli::CTransportLayer>();
        const std::string selector = options.camera.empty() ? "0" : options.camera;
        m_camera = portixcli::OpenCamera(*m_tl, selector, options.bus, DEVICE_ACCESS_CONTROL);
        m_features = std::make_unique<CFeatures>(m_camera->Handle());
        // Written before the format is read, so that a Width or PixelFormat set here shows in
        // m_format and in the payload size. The first setting that fails throws and ends the open.
        for (const auto& setting : settings) {
            m_features->SetText(setting.first, setting.second);
        }
        ReadFormat();
        // ReadFormat refuses empty frames, so 0 bytes can only mean that PixelFormatCaps does not
        // know the format.
        if (m_format.frameBytes == 0) {
            char code[16];
            std::snprintf(code, sizeof(code), "0x%08x", m_format.pixelFormat);
            error = std::string("the camera's pixel format ") + code + " has no GStreamer layout";
            Close();
            return false;
        }
        // A negative reading becomes 0 and fails the check below instead of wrapping to a huge
        // unsigned number.
        m_payload =
            m_features->Readable("PayloadSize")
                ? static_cast<uint64_t>(std::max<int64_t>(m_features->Integer("PayloadSize"), 0))
                : m_format.frameBytes;
        // Each GstBuffer shows frameBytes of a buffer that is payload bytes long, so a smaller
        // payload would let readers run past it. Mono8 at 640 x 480 needs 307200 bytes, and 307199
        // is refused.
        if (m_payload < m_format.frameBytes || m_payload > kMaxPayloadBytes) {
            error = "the camera reports an unusable payload size of " + std::to_string(m_payload) +
                    " bytes for frames of " + std::to_string(m_format.frameBytes) + " bytes";
            Close();
            return false;
        }
        // A fixed size goes to the camera before the stream is set up, which then measures
        // and uses it; "auto" finds the largest size the path carries unfragmented first.
        if (packetSize != 0) {
            m_features->SetInteger("GevSCPSPacketSize", packetSize);
        } else {
            uint32_t negotiated = 0;
            int32_t testPackets = 0;
            portixcli::Check(
                Portix_NegotiatePacketSize(m_camera->Handle(), 0, 0, &negotiated, &testPackets),
                "cannot negotiate the packet size");
            m_packetSize = negotiated;
        }
        m_tickFrequency = m_features->Readable("GevTimestampTickFrequency")
                              ? static_cast<uint64_t>(std::max<int64_t>(
                                    m_features->Integer("GevTimestampTickFrequency"), 0))
                              : 0;
        portixcli::Check(DevCreateDataStream(m_camera->Handle(), 0, &m_stream),
                         "cannot create the data stream");
        m_pool = std::make_shared<CBufferPool>(m_stream);
        m_pool->Announce(options.bufferCount, m_payload);
        m_userEvent = Portix_CreateEvent(1, 0);
        if (m_userEvent == nullptr) {
            throw portixcli::CCliError("cannot create an event");
        }
        portixcli::Check(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, m_userEvent, &m_event),
                         "cannot register the new-buffer event");
        // The constructor locks the transport parameters where the camera allows it, so it comes
        // after the feature writes and the packet size negotiation.
        m_streaming = std::make_unique<CFeatureStreaming>(*m_features);
    } catch (const portixcli::CCliError& failure) {
        // Close copes with members that are still null, so it can undo an open that stopped at any
        // step.
        error = failure.what();
        Close();
        return false;
    }
    return true;
}

// Fills m_format from the camera's present features and throws when the size or pixel format
// cannot be used. An unmapped pixel format does not throw: it leaves frameBytes at 0 for Open to
// report.
void CCameraStream::ReadFormat() {
    m_format = FRAME_FORMAT();
    if (!m_features->Readable("Width") || !m_features->Readable("Height") ||
        !m_features->Readable("PixelFormat")) {
        throw portixcli::CCliError("the camera has no readable Width, Height and PixelFormat");
    }
    const int64_t w = m_features->Integer("Width");
    const int64_t h = m_features->Integer("Height");
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535) {
        throw portixcli::CCliError("the camera reports a frame of " + std::to_string(w) + " x " +
                                   std::to_string(h) + " pixels");
    }
    m_format.width = static_cast<uint32_t>(w);
    m_format.height = static_cast<uint32_t>(h);
    m_format.pixelFormat = static_cast<uint32_t>(m_features->Integer("PixelFormat"));
    PIXEL_CAPS caps;
    if (PixelFormatCaps(m_format.pixelFormat, caps)) {
        // The first factor makes the whole product 64 bits wide. 1920 x 1080 at 16 bits per pixel
        // gives 4147200 bytes.
        m_format.frameBytes = uint64_t{m_format.width} * m_format.height * caps.bitsPerPixel / 8;
    }
    if (m_features->Readable("AcquisitionFrameRate")) {
        const double fps = m_features->Float("AcquisitionFrameRate");
        // A rate outside these bounds, NaN included, leaves the fraction at 0/1.
        if (fps > 0 && fps < 1e6) {
            gst_util_double_to_fraction(fps, &m_format.fpsNumerator, &m_format.fpsDenominator);
        }
    }
}

bool CCameraStream::Start(std::string& error) {
    if (m_stream == nullptr || !m_streaming) {
        error = "the camera is not open";
        return false;
    }
    if (m_acquiring) {
        return true;
    }
    try {
        // The host side starts first, so the stream is ready to receive when AcquisitionStart
        // makes the camera send.
        portixcli::Check(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                         "cannot start the acquisition");
        m_acquiring = true;
        m_streaming->Start();
    } catch (const portixcli::CCliError& failure) {
        error = failure.what();
        return false;
    }
    return true;
}

// Loops until a usable frame, the deadline or an interrupt ends the wait. Only Frame sets buffer,
// which then belongs to the caller, and only Failed sets error.
EFrameWait CCameraStream::Next(GstBuffer*& buffer, uint64_t& cameraNs, std::string& error) {
    buffer = nullptr;
    cameraNs = 0;
    if (m_event == nullptr || !m_acquiring) {
        error = "the acquisition is not running";
        return EFrameWait::Failed;
    }
    // One deadline covers the whole call, so dropped frames do not extend it. It is checked only
    // when no buffer is waiting, so a frame already delivered is still taken after it has passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
    while (!m_interrupted) {
        BUFFER_ID id = 0;
        int32_t result = GC_ERR_SUCCESS;
        if (!portixcli::NextDeliveredBuffer(m_event, id, result)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return EFrameWait::Timeout;
            }
            Portix_WaitEvent(m_userEvent, kWaitSliceMs);
            continue;
        }
        uint8_t* memory = m_pool->Memory(id);
        if (memory == nullptr) {
            continue;  // a wait that delivered no buffer of ours
        }
        // Downstream reads the memory by the caps made from m_format, so even a complete frame of
        // another size or format has to be dropped.
        const bool sameFormat = BufferInfo(id, BUFFER_INFO_WIDTH) == m_format.width &&
                                BufferInfo(id, BUFFER_INFO_HEIGHT) == m_format.height &&
                                BufferInfo(id, BUFFER_INFO_PIXELFORMAT) == m_format.pixelFormat;
        // Adding the late packets back gives all that were missing at first: 3 and 2 make 5. The
        // sum is stored so that Statistics needs no open stream.
        m_resent =
            StreamInfo(STREAM_INFO_MISSING_MINUS_LATE) + StreamInfo(STREAM_INFO_LATE_PACKETS);
        if (result != GC_ERR_SUCCESS || !sameFormat) {
            ++m_incomplete;
            // No GstBuffer will release this one, so without this call each bad frame would take a
            // buffer out of circulation until none were left.
            m_pool->Requeue(id);
            continue;
        }
        ++m_completed;
        cameraNs = TicksToNs(BufferInfo(id, BUFFER_INFO_TIMESTAMP), m_tickFrequency);
        auto* wrapped = new WRAPPED_BUFFER{m_pool, id};
        // The maximum size is the whole payload but only frameBytes are visible, which hides bytes
        // after the image. The read-only flag makes an element that wants to change pixels work on
        // a copy.
        buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, memory, m_payload, 0,
                                             m_format.frameBytes, wrapped, ReleaseWrapped);
        return EFrameWait::Frame;
    }
    return EFrameWait::Interrupted;
}

uint64_t CCameraStream::StreamInfo(int32_t cmd) const {
    return portixcli::StreamInfoValue(m_stream, cmd);
}

uint64_t CCameraStream::BufferInfo(BUFFER_ID id, int32_t cmd) const {
    return portixcli::BufferInfoValue(m_stream, id, cmd);
}

// Each counter is read atomically, but the three are not one snapshot. Close does not reset them,
// so they still answer afterwards.
STREAM_STATISTICS CCameraStream::Statistics() const {
    STREAM_STATISTICS statistics;
    statistics.completed = m_completed;
    statistics.incomplete = m_incomplete;
    statistics.resent = m_resent;
    return statistics;
}

// Takes the chain down from its far end. m_streaming refers to m_features and needs it to stop the
// camera, the features use the camera's handle, and the camera was opened through m_tl.
void CCameraStream::Close() {
    m_streaming.reset();  // AcquisitionStop and TLParamsLocked = 0 on the camera
    if (m_stream != nullptr && m_acquiring) {
        m_resent =
            StreamInfo(STREAM_INFO_MISSING_MINUS_LATE) + StreamInfo(STREAM_INFO_LATE_PACKETS);
    }
    // CloseStream takes a plain bool by reference, which an atomic cannot bind to, so a copy goes
    // in and the member is cleared by hand.
    bool acquiring = m_acquiring;
    CloseStream(m_stream, acquiring, m_event, m_userEvent, m_pool);
    m_acquiring = false;
    m_features.reset();
    m_camera.reset();
    m_tl.reset();
}

}  // namespace portixgst
