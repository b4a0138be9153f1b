#include "tools/vcam/SerialDevice.h"

#include <algorithm>

namespace vcam {

namespace {
// Replies nobody collects must not grow without bound.
constexpr size_t kMaxQueuedReplyBytes = 1 << 20;
}  // namespace

void CQueuedSerialDevice::Queue(const std::vector<uint8_t>& bytes) {
    m_replies.insert(m_replies.end(), bytes.begin(), bytes.end());
    while (m_replies.size() > kMaxQueuedReplyBytes) {
        m_replies.pop_front();
    }
}

size_t CQueuedSerialDevice::Receive(uint8_t* out, size_t capacity) {
    std::lock_guard<std::mutex> lock(m_lock);
    const size_t n = std::min(capacity, m_replies.size());
    std::copy_n(m_replies.begin(), n, out);
    m_replies.erase(m_replies.begin(), m_replies.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

void CLoopbackSerialDevice::Transmit(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(m_lock);
    Queue(std::vector<uint8_t>(data, data + size));
}

void CScriptedSerialDevice::AddReply(const std::vector<uint8_t>& request,
                                     const std::vector<uint8_t>& reply) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_script[request] = reply;
}

void CScriptedSerialDevice::SetDefaultReply(const std::vector<uint8_t>& reply) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_default = reply;
}

void CScriptedSerialDevice::Transmit(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<uint8_t> request(data, data + size);
    auto it = m_script.find(request);
    Queue(it != m_script.end() ? it->second : m_default);
    m_received.push_back(std::move(request));
}

std::vector<std::vector<uint8_t>> CScriptedSerialDevice::Received() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
}

}  // namespace vcam
