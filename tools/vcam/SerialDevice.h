// The device at the far end of the camera's serial bridge. A loop-back device echoes every
// message; a scripted device answers known requests with prepared replies. Both are
// thread-safe: tests may script a device while the camera runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace vcam {

class ISerialDevice {
public:
    virtual ~ISerialDevice() = default;
    // One complete message from the host.
    virtual void Transmit(const uint8_t* data, size_t size) = 0;
    // Moves up to capacity reply bytes into out; returns how many.
    virtual size_t Receive(uint8_t* out, size_t capacity) = 0;
};

// Base for devices that queue their replies.
class CQueuedSerialDevice : public ISerialDevice {
public:
    size_t Receive(uint8_t* out, size_t capacity) override;

protected:
    void Queue(const std::vector<uint8_t>& bytes);  // caller holds m_lock
    std::mutex m_lock;

private:
    std::deque<uint8_t> m_replies;
};

class CLoopbackSerialDevice final : public CQueuedSerialDevice {
public:
    void Transmit(const uint8_t* data, size_t size) override;
};

class CScriptedSerialDevice final : public CQueuedSerialDevice {
public:
    void AddReply(const std::vector<uint8_t>& request, const std::vector<uint8_t>& reply);
    // Answer to requests without a scripted reply (none by default).
    void SetDefaultReply(const std::vector<uint8_t>& reply);
    void Transmit(const uint8_t* data, size_t size) override;
    // Every message received, in order.
    std::vector<std::vector<uint8_t>> Received();

private:
    std::map<std::vector<uint8_t>, std::vector<uint8_t>> m_script;
    std::vector<uint8_t> m_default;
    std::vector<std::vector<uint8_t>> m_received;
};

}  // namespace vcam
