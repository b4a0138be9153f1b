#include "tools/vcam/MessageChannel.h"

#include <algorithm>
#include <chrono>

#include "gev/GvcpWire.h"

namespace vcam {

namespace {
constexpr auto kIdleWait = std::chrono::milliseconds(20);
constexpr int kAckSlice = 20;  // ms; how often a wait for an acknowledge looks at the stop flag
}  // namespace

CMessageChannel::CMessageChannel(CCameraDevice& device) : m_device(device) {}

CMessageChannel::~CMessageChannel() {
    Stop();
}

bool CMessageChannel::Start(uint32_t bindIp, const std::string& interfaceName, std::string& error) {
    if (!m_socket.Open(bindIp, 0, interfaceName, error)) {
        error = "message channel: " + error;
        return false;
    }
    m_device.SetMessageSourcePort(m_socket.LocalPort());
    m_thread =
        std::make_unique<platform::CThread>([this](const std::atomic<bool>& stop) { Run(stop); });
    m_thread->Resume();
    return true;
}

void CMessageChannel::Stop() {
    if (m_thread) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_shutdown = true;
        }
        m_wake.notify_all();
        m_thread->RequestStop();
        m_thread->Join();
        m_thread.reset();
    }
    m_socket.Close();
}

void CMessageChannel::Post(uint16_t eventId, uint16_t blockId, const std::vector<uint8_t>* data) {
    EVENT event;
    event.eventId = eventId;
    event.blockId = blockId;
    if (data != nullptr) {
        event.withData = true;
        event.data.assign(data->begin(),
                          data->begin() + static_cast<std::ptrdiff_t>(
                                              std::min(data->size(), gvcp::kMaxEventDataBytes)));
    }
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_stats.posted;
    if (m_queue.size() >= kMaxQueued) {
        ++m_stats.dropped;
        return;
    }
    m_queue.push_back(std::move(event));
    m_wake.notify_all();
}

MESSAGE_STATS CMessageChannel::Stats() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stats;
}

void CMessageChannel::Run(const std::atomic<bool>& stop) {
    while (!stop) {
        EVENT event;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait_for(lock, kIdleWait, [this] { return !m_queue.empty() || m_shutdown; });
            if (m_shutdown) {
                break;
            }
            if (m_queue.empty()) {
                continue;
            }
            event = std::move(m_queue.front());
            m_queue.pop_front();
        }
        Deliver(event, stop);
    }
}

void CMessageChannel::Deliver(const EVENT& event, const std::atomic<bool>& stop) {
    const MESSAGE_SETTINGS settings = m_device.MessageSettings();
    if (settings.hostIp == 0 || settings.hostPort == 0) {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_stats.dropped;
        return;
    }
    m_reqId = static_cast<uint16_t>(m_reqId % 0xFFFF + 1);  // 1..65535: 0 is no id
    gvcp::EVENT_ENTRY entry{};
    entry.eventId.Set(event.eventId);
    entry.blockId.Set(event.blockId);
    entry.SetTimestamp(m_device.Timestamp());
    uint8_t packet[gvcp::kMaxDatagram];
    const size_t size = event.withData
                            ? gvcp::EncodeEventDataCmd(packet, sizeof(packet), m_reqId, entry,
                                                       event.data.data(), event.data.size())
                            : gvcp::EncodeEventCmd(packet, sizeof(packet), m_reqId, &entry, 1);
    const uint16_t answer = event.withData ? gvcp::GVCP_EVENTDATA_ACK : gvcp::GVCP_EVENT_ACK;
    const uint32_t attempts = 1 + std::min(settings.retryCount, kMaxRetries);
    const uint32_t timeoutMs = std::clamp<uint32_t>(settings.timeoutMs, 1, kMaxTimeoutMs);
    for (uint32_t attempt = 0; attempt < attempts && !stop; ++attempt) {
        m_socket.SendTo(packet, size, settings.hostIp, settings.hostPort);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_stats.sent;
        }
        if (AwaitAck(m_reqId, answer, settings, timeoutMs, stop)) {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_stats.acknowledged;
            return;
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_stats.unacknowledged;
}

bool CMessageChannel::AwaitAck(uint16_t reqId, uint16_t answer, const MESSAGE_SETTINGS& settings,
                               uint32_t timeoutMs, const std::atomic<bool>& stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buffer[gvcp::kMaxDatagram];
    while (!stop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        PEER from;
        const ssize_t n =
            m_socket.Receive(buffer, sizeof(buffer), from,
                             static_cast<int>(std::min<int64_t>(left.count(), kAckSlice)));
        gvcp::ACK_VIEW ack;
        // Only the host the events go to can acknowledge them, with the matching code and id.
        if (n > 0 && from.ip == settings.hostIp &&
            gvcp::DecodeAck(buffer, static_cast<size_t>(n), ack) && ack.answer == answer &&
            ack.ackId == reqId) {
            return true;
        }
    }
    return false;
}

}  // namespace vcam
