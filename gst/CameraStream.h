// The source element's hold on one camera through the flat interface and the feature
// interface: the camera opened by name, IP, MAC or index (as 'portix' selects it), the
// features written at start, the packet size negotiated or set, the frame format read back, a data
// stream with announced buffers and a new-buffer event, and the camera streaming. Frames go
// downstream in the announced buffers themselves: each delivered buffer is wrapped in a GstBuffer
// whose release queues it again.
//
// Owned by the element; Open, Start, Next and Close run on the element's streaming or state
// thread, Interrupt on any thread. Wrapped buffers may be released on any thread, also after
// Close: they keep the buffer memory alive (CBufferPool) and queue nothing once the stream
// has gone.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "portix/api/Portix.h"

namespace portixcli {
class CTransportLayer;
class CCamera;
}  // namespace portixcli

namespace portixgst {

class CBufferPool;
class CFeatures;
class CFeatureStreaming;

struct STREAM_OPTIONS {
    std::string camera;               // empty: the first camera listed
    std::string bus;                  // empty: every bus
    std::string packetSize = "auto";  // "auto" or a number of bytes
    uint32_t bufferCount = 4;
    uint32_t timeoutMs = 5000;
    std::string features;          // "Width=640,ExposureTime=2000"
    bool cameraTimestamps = true;  // buffer times from the camera's clock
};

struct FRAME_FORMAT {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
    uint64_t frameBytes = 0;  // bytes of one frame in this format
    int fpsNumerator = 0;     // 0/1: the camera names no rate
    int fpsDenominator = 1;
};

struct STREAM_STATISTICS {
    uint64_t completed = 0;
    uint64_t incomplete = 0;
    uint64_t resent = 0;  // packets the engine asked the camera to send again
};

enum class EFrameWait { Frame, Timeout, Interrupted, Failed };

class CCameraStream {
public:
    CCameraStream();
    ~CCameraStream();
    CCameraStream(const CCameraStream&) = delete;
    CCameraStream& operator=(const CCameraStream&) = delete;

    // Opens the camera, writes the features and the packet size, reads the frame format and
    // announces the buffers. False with the reason (Portix status names included).
    bool Open(const STREAM_OPTIONS& options, std::string& error);
    const FRAME_FORMAT& Format() const { return m_format; }
    std::string CameraName() const;

    // Starts the stream and the camera once; later calls do nothing.
    bool Start(std::string& error);
    bool Started() const { return m_acquiring; }
    // Waits for the next complete frame and wraps it; incomplete frames are counted and
    // queued again. Interrupted when Interrupt was called since the last ResetInterrupt.
    // cameraNs: the frame's timestamp on the camera's clock in nanoseconds; 0 when the
    // camera states no tick frequency.
    EFrameWait Next(GstBuffer*& buffer, uint64_t& cameraNs, std::string& error);
    // The packet size that "auto" negotiated; 0 for a fixed size.
    uint32_t NegotiatedPacketSize() const { return m_packetSize; }
    // Ticks per second of the camera's timestamps; 0 when it states none.
    uint64_t TickFrequency() const { return m_tickFrequency; }
    void Interrupt() { m_interrupted = true; }
    void ResetInterrupt() { m_interrupted = false; }

    STREAM_STATISTICS Statistics() const;
    // Stops the camera and the stream and closes everything; buffers still downstream keep
    // their memory. Safe to call twice.
    void Close();

private:
    uint64_t StreamInfo(int32_t cmd) const;
    uint64_t BufferInfo(BUFFER_ID id, int32_t cmd) const;
    void ReadFormat();

    std::unique_ptr<portixcli::CTransportLayer> m_tl;
    std::unique_ptr<portixcli::CCamera> m_camera;
    std::unique_ptr<CFeatures> m_features;
    std::unique_ptr<CFeatureStreaming> m_streaming;
    std::shared_ptr<CBufferPool> m_pool;
    DS_HANDLE m_stream = nullptr;
    USER_EVENT_HANDLE m_userEvent = nullptr;
    EVENT_HANDLE m_event = nullptr;
    std::atomic<bool> m_acquiring{false};
    uint32_t m_timeoutMs = 5000;
    uint64_t m_payload = 0;
    uint32_t m_packetSize = 0;
    uint64_t m_tickFrequency = 0;
    FRAME_FORMAT m_format;
    std::atomic<uint64_t> m_completed{0};
    std::atomic<uint64_t> m_incomplete{0};
    std::atomic<uint64_t> m_resent{0};
    std::atomic<bool> m_interrupted{false};
};

}  // namespace portixgst
