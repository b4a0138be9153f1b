// The camera's message channel: sends events (EVENT_CMD, or EVENTDATA_CMD with data) to the
// host address and port in the message channel registers, and sends each one again until the
// host acknowledges it or the retry count in the registers is used up. Events wait in a
// bounded queue; the channel being closed (port 0) drops them.
//
// Owned by CVirtualCamera. One thread of its own sends and waits for acknowledges; Post may
// be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "tools/vcam/CameraDevice.h"
#include "tools/vcam/UdpSocket.h"

namespace vcam {

struct MESSAGE_STATS {
    uint64_t posted = 0;
    uint64_t sent = 0;  // datagrams, repeats included
    uint64_t acknowledged = 0;
    uint64_t unacknowledged = 0;  // given up after the last retry
    uint64_t dropped = 0;         // channel closed or queue full
};

class CMessageChannel {
public:
    explicit CMessageChannel(CCameraDevice& device);
    ~CMessageChannel();
    CMessageChannel(const CMessageChannel&) = delete;
    CMessageChannel& operator=(const CMessageChannel&) = delete;

    // Opens the channel's socket (its port becomes the source port register) and starts the
    // thread.
    bool Start(uint32_t bindIp, const std::string& interfaceName, std::string& error);
    void Stop();

    // Queues one event; data (at most 524 bytes) makes it an EVENTDATA_CMD.
    void Post(uint16_t eventId, uint16_t blockId, const std::vector<uint8_t>* data = nullptr);

    MESSAGE_STATS Stats() const;

    static constexpr size_t kMaxQueued = 64;
    // Bounds on what the registers may ask for, so a bad setting cannot stall the channel.
    static constexpr uint32_t kMaxRetries = 16;
    static constexpr uint32_t kMaxTimeoutMs = 10000;

private:
    struct EVENT {
        uint16_t eventId = 0;
        uint16_t blockId = 0;
        bool withData = false;
        std::vector<uint8_t> data;
    };

    void Run(const std::atomic<bool>& stop);
    void Deliver(const EVENT& event, const std::atomic<bool>& stop);
    // Waits up to timeoutMs for the acknowledge of reqId from the host.
    bool AwaitAck(uint16_t reqId, uint16_t answer, const MESSAGE_SETTINGS& settings,
                  uint32_t timeoutMs, const std::atomic<bool>& stop);

    CCameraDevice& m_device;
    CUdpSocket m_socket;
    std::unique_ptr<platform::CThread> m_thread;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<EVENT> m_queue;
    bool m_shutdown = false;
    MESSAGE_STATS m_stats;
    uint16_t m_reqId = 0;  // message thread only
};

}  // namespace vcam
