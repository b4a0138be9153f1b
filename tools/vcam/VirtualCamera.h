// A running virtual GigE Vision camera: the device core behind a GVCP server on UDP, the
// stream channel and the message channel. Answers discovery (also broadcasts when it owns an
// interface), register and memory access, FORCEIP and resend requests; streams and sends
// events when the host asks.
//
// The owner (the vcam program or a test) calls Start and Stop from one thread. Three threads
// run while started: the GVCP server (which also expires the heartbeat), the streamer and the
// message channel; Stop joins them all.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "tools/vcam/CameraDevice.h"
#include "tools/vcam/GvspStreamer.h"
#include "tools/vcam/MessageChannel.h"
#include "tools/vcam/UdpSocket.h"

namespace vcam {

class CVirtualCamera {
public:
    explicit CVirtualCamera(const CAMERA_CONFIG& config);
    ~CVirtualCamera();
    CVirtualCamera(const CVirtualCamera&) = delete;
    CVirtualCamera& operator=(const CVirtualCamera&) = delete;

    // Opens the sockets and starts the threads; on failure error says why and nothing runs.
    bool Start(std::string& error);
    void Stop();

    // While frozen the camera hears GVCP requests and answers none of them, like a camera
    // that hung; thawed, it carries on with its state as it was.
    void SetFrozen(bool frozen) { m_frozen = frozen; }

    // The GVCP port actually bound (useful when the configuration asked for any port).
    uint16_t GvcpPort() const { return m_gvcpPort; }
    CCameraDevice& Device() { return *m_device; }
    STREAMER_STATS StreamStats() const { return m_streamer->Stats(); }
    MESSAGE_STATS MessageStats() const { return m_messages->Stats(); }

private:
    void Serve(const std::atomic<bool>& stop);
    void Execute(const std::vector<DEVICE_ACTION>& actions);
    void SendReply(const GVCP_OUTCOME& outcome, const PEER& to);
    void OnStreamEvent(uint16_t eventId, uint16_t blockId);

    CAMERA_CONFIG m_config;
    std::unique_ptr<CCameraDevice> m_device;
    std::unique_ptr<CGvspStreamer> m_streamer;
    std::unique_ptr<CMessageChannel> m_messages;
    CUdpSocket m_gvcp;
    uint16_t m_gvcpPort = 0;
    std::unique_ptr<platform::CThread> m_server;
    std::vector<uint8_t> m_receiveBuffer;  // server thread only
    std::atomic<bool> m_frozen{false};
};

}  // namespace vcam
