// The objects behind the Python module: a camera opened through the flat interface (by
// name, IP, MAC or index, as 'portix' selects it), its features through the C feature
// interface, and a stream of frames in announced buffers that Python sees as NumPy arrays
// without a copy.
//
// Ownership: a stream holds its camera (shared), every frame holds the buffer memory
// (CBufferPool, shared), so memory outlives whatever Python keeps longest. A frame's buffer
// goes back to the camera when the frame is freed; after the stream stops it is only freed.
// Threads: one Python thread at a time per camera (the module's calls hold the GIL; the wait
// for a frame runs without it, so the module documents the one-thread rule). Frames may be
// freed on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gst/BufferPool.h"
#include "gst/FeatureStreaming.h"
#include "python/FrameLayout.h"
#include "tools/portix/Session.h"

namespace portixpy {

// A failure with the Portix status it comes with (GC_ERR_ERROR when no call gave one).
class CPortixError : public std::runtime_error {
public:
    CPortixError(int32_t status, const std::string& text)
        : std::runtime_error(text), m_status(status) {}
    int32_t Status() const { return m_status; }

private:
    int32_t m_status;
};

// Throws CPortixError("<what>: <status name>") for a failed flat-interface call.
void Check(int32_t status, const std::string& what);
// The status named in a message of the command line tool's code, GC_ERR_ERROR when none.
int32_t StatusFromText(const std::string& text);

struct CAMERA_ENTRY {
    uint32_t index;
    std::string bus;
    std::string name;
};

std::vector<CAMERA_ENTRY> ListCameras(const std::string& bus);

class CStream;

class CCameraHandle {
public:
    CCameraHandle(const std::string& selector, const std::string& bus, bool control);
    ~CCameraHandle();

    bool IsOpen() const { return m_camera != nullptr; }
    const std::string& Name() const;
    const std::string& Bus() const;
    DEV_HANDLE Device() const;
    portixgst::CFeatures& Features();
    // Stops a running stream, closes features, device and transport layer. Idempotent.
    void Close();
    // The stream registers itself while it runs, so closing the camera stops it first.
    void Attach(CStream* stream) { m_stream = stream; }
    void Detach(CStream* stream) {
        if (m_stream == stream) {
            m_stream = nullptr;
        }
    }

private:
    std::unique_ptr<portixcli::CTransportLayer> m_tl;
    std::unique_ptr<portixcli::CCamera> m_camera;
    std::unique_ptr<portixgst::CFeatures> m_features;
    CStream* m_stream = nullptr;
};

// One delivered frame: the buffer it lies in, its format and metadata. Freed, it queues the
// buffer again (while the stream runs).
struct FRAME {
    std::shared_ptr<portixgst::CBufferPool> pool;
    BUFFER_ID id = 0;
    uint8_t* data = nullptr;
    FRAME_LAYOUT layout;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
    uint64_t blockId = 0;
    uint64_t timestamp = 0;  // camera ticks
    int32_t status = 0;
    ~FRAME() {
        if (pool) {
            pool->Requeue(id);
        }
    }
};

struct STREAM_STATISTICS {
    uint64_t completed = 0;
    uint64_t incomplete = 0;
    uint64_t resent = 0;
    uint64_t delivered = 0;  // buffers the transport layer filled
};

class CStream {
public:
    CStream(std::shared_ptr<CCameraHandle> camera, uint32_t buffers, uint32_t timeoutMs,
            bool negotiate);
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    // Starts the data stream and the camera (once).
    void Start();
    // The next complete frame; incomplete ones are counted and queued again. Throws
    // CPortixError GC_ERR_TIMEOUT when none came within the timeout. Call without the GIL.
    std::unique_ptr<FRAME> Next();
    void Stop();
    bool Running() const { return m_running; }
    STREAM_STATISTICS Statistics() const;
    uint64_t TickFrequency() const { return m_tickFrequency; }

private:
    void Set(DEV_HANDLE device, portixgst::CFeatures& features, uint32_t buffers, bool negotiate);
    uint64_t StreamInfo(int32_t cmd) const;
    uint64_t BufferInfo(BUFFER_ID id, int32_t cmd) const;

    std::shared_ptr<CCameraHandle> m_camera;
    std::shared_ptr<portixgst::CBufferPool> m_pool;
    std::unique_ptr<portixgst::CFeatureStreaming> m_streaming;
    DS_HANDLE m_stream = nullptr;
    USER_EVENT_HANDLE m_userEvent = nullptr;
    EVENT_HANDLE m_event = nullptr;
    uint32_t m_timeoutMs;
    uint64_t m_payload = 0;
    uint64_t m_tickFrequency = 0;
    bool m_running = false;
    STREAM_STATISTICS m_statistics;
};

}  // namespace portixpy
