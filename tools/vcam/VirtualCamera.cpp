#include "tools/vcam/VirtualCamera.h"

#include "platform/Trace.h"

namespace vcam {

namespace {
constexpr int kServeSlice = 20;  // ms between heartbeat checks when no command comes
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFF;
// Larger than any GVCP command, so an oversized datagram is seen as one and refused.
constexpr size_t kReceiveBufferSize = 65536;
}  // namespace

CVirtualCamera::CVirtualCamera(const CAMERA_CONFIG& config)
    : m_config(config), m_device(std::make_unique<CCameraDevice>(config)) {
    m_streamer = std::make_unique<CGvspStreamer>(
        *m_device, m_config,
        [this](uint16_t eventId, uint16_t blockId) { OnStreamEvent(eventId, blockId); });
    m_messages = std::make_unique<CMessageChannel>(*m_device);
}

CVirtualCamera::~CVirtualCamera() {
    Stop();
}

bool CVirtualCamera::Start(std::string& error) {
    if (!m_device->IsValid()) {
        error = "the camera's register map could not be built (description file too large?)";
        return false;
    }
    // With an interface of its own the camera listens on every address of it, broadcasts
    // included; otherwise on its one address.
    const bool ownsInterface = !m_config.interfaceName.empty();
    const uint32_t bindIp = ownsInterface ? 0 : m_config.ip;
    if (!m_gvcp.Open(bindIp, m_config.gvcpPort, m_config.interfaceName, error)) {
        error = "GVCP: " + error;
        return false;
    }
    m_gvcpPort = m_gvcp.LocalPort();
    if (!m_streamer->Start(bindIp, m_config.interfaceName, error) ||
        !m_messages->Start(bindIp, m_config.interfaceName, error)) {
        Stop();
        return false;
    }
    m_receiveBuffer.resize(kReceiveBufferSize);
    m_server =
        std::make_unique<platform::CThread>([this](const std::atomic<bool>& stop) { Serve(stop); });
    m_server->Resume();
    return true;
}

void CVirtualCamera::Stop() {
    if (m_server) {
        m_server->RequestStop();
        m_server->Join();
        m_server.reset();
    }
    m_streamer->Stop();
    m_messages->Stop();
    m_gvcp.Close();
}

void CVirtualCamera::Serve(const std::atomic<bool>& stop) {
    GVCP_OUTCOME outcome;
    std::vector<DEVICE_ACTION> actions;
    while (!stop) {
        PEER from;
        uint32_t to = 0;
        const ssize_t n =
            m_gvcp.Receive(m_receiveBuffer.data(), m_receiveBuffer.size(), from, kServeSlice, &to);
        if (m_frozen.load()) {
            continue;  // heard, never answered
        }
        if (n > 0) {
            m_device->HandleDatagram(m_receiveBuffer.data(), static_cast<size_t>(n), from, outcome,
                                     to);
            if (!outcome.replyAfterActions) {
                SendReply(outcome, from);
            }
            Execute(outcome.actions);
            if (outcome.replyAfterActions) {
                SendReply(outcome, from);
            }
        }
        actions.clear();
        m_device->Poll(actions);
        Execute(actions);
    }
    m_streamer->StopAcquisition();
}

void CVirtualCamera::SendReply(const GVCP_OUTCOME& outcome, const PEER& to) {
    if (outcome.reply.empty()) {
        return;
    }
    const uint32_t ip = outcome.broadcast ? kLimitedBroadcast : to.ip;
    m_gvcp.SendTo(outcome.reply.data(), outcome.reply.size(), ip, to.port);
}

void CVirtualCamera::Execute(const std::vector<DEVICE_ACTION>& actions) {
    for (const DEVICE_ACTION& action : actions) {
        switch (action.kind) {
            case EActionKind::StartAcquisition:
                m_streamer->StartAcquisition();
                break;
            case EActionKind::StopAcquisition:
                m_streamer->StopAcquisition();
                break;
            case EActionKind::FireTestPacket:
                m_streamer->SendTestPacket();
                break;
            case EActionKind::Resend:
                m_streamer->Resend(action.blockId, action.firstPacketId, action.lastPacketId);
                break;
            case EActionKind::ApplyIp:
                // A camera that owns its interface moves to the new address; one that serves a
                // single address keeps its socket and only reports the new settings.
                if (!m_config.interfaceName.empty()) {
                    std::string error;
                    if (!SetInterfaceAddress(m_config.interfaceName, action.ip, action.subnetMask,
                                             error)) {
                        platform::TraceLine(platform::TraceCategory::Vcam, platform::kTraceFailures,
                                            512, "vcam: FORCEIP to %s: %s\n",
                                            FormatIp(action.ip).c_str(), error.c_str());
                    }
                }
                break;
            case EActionKind::SendEvent:
                m_messages->Post(action.eventId, 0, action.withData ? &action.eventData : nullptr);
                break;
        }
    }
}

void CVirtualCamera::OnStreamEvent(uint16_t eventId, uint16_t blockId) {
    m_messages->Post(eventId, blockId);
}

}  // namespace vcam
