// The camera's stream channel: sends each frame as one GVSP block (leader, payload packets of
// the configured packet size, trailer) to the destination in the stream channel registers,
// at the configured frame rate or as fast as the link allows, through the seeded fault
// injector. Keeps the last blocks so that PACKETRESEND requests are answered from them, and
// fires the one-packet size test.
//
// Owned by CVirtualCamera. One thread of its own sends the frames; StartAcquisition,
// StopAcquisition, SendTestPacket and Resend are called from the GVCP thread; Stats from any.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "tools/vcam/CameraDevice.h"
#include "tools/vcam/PacketInjector.h"
#include "tools/vcam/UdpSocket.h"

namespace vcam {

struct STREAMER_STATS {
    uint64_t blocks = 0;          // blocks sent (first transmission)
    uint64_t packets = 0;         // packets handed to the socket, resends included
    uint64_t resendRequests = 0;  // PACKETRESEND commands served
    uint64_t resentPackets = 0;
    uint64_t unavailablePackets = 0;  // asked for but no longer (or never) held
    uint64_t testPackets = 0;
    uint64_t sendErrors = 0;  // e.g. a packet larger than the path MTU
    INJECTOR_STATS injector;
};

class CGvspStreamer {
public:
    // Called on the streamer thread for acquisition start/end and frame-end events.
    using EventSink = std::function<void(uint16_t eventId, uint16_t blockId)>;

    CGvspStreamer(CCameraDevice& device, const CAMERA_CONFIG& config, EventSink events);
    ~CGvspStreamer();
    CGvspStreamer(const CGvspStreamer&) = delete;
    CGvspStreamer& operator=(const CGvspStreamer&) = delete;

    // Opens the stream socket (its port becomes the source port register) and starts the thread.
    bool Start(uint32_t bindIp, const std::string& interfaceName, std::string& error);
    void Stop();

    void StartAcquisition();
    void StopAcquisition();
    void SendTestPacket();
    void Resend(uint16_t blockId, uint32_t firstPacketId, uint32_t lastPacketId);

    STREAMER_STATS Stats() const;

    // Blocks kept for resends, and the bytes they may take at most. The bytes bound it for
    // large images: 64 MiB hold some 600 ms of a 100 MB/s stream, so that a receiver that fell
    // behind by a full receive ring (its requests then come that much late) still finds the
    // blocks it asks for.
    static constexpr size_t kHistoryBlocks = 256;
    static constexpr size_t kHistoryBytes = 64 << 20;

private:
    struct BLOCK {
        uint16_t blockId = 0;
        size_t bytes = 0;
        std::vector<std::vector<uint8_t>> packets;  // index = packet id
    };

    void Run(const std::atomic<bool>& stop);
    void Acquire();
    // Builds and sends frame frameIndex; false when there is nowhere to send it.
    bool SendFrame(const STREAM_SETTINGS& settings, uint64_t frameIndex);
    void Transmit(const std::vector<uint8_t>& packet, const STREAM_SETTINGS& settings);
    void Remember(const std::shared_ptr<BLOCK>& block);
    // Waits until deadline on the steady clock; false when acquisition is to stop.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);

    CCameraDevice& m_device;
    EventSink m_events;
    CUdpSocket m_socket;
    std::unique_ptr<platform::CThread> m_thread;

    mutable std::mutex m_lock;  // guards the flags and the stats
    std::condition_variable m_wake;
    bool m_shutdown = false;
    bool m_startRequested = false;
    bool m_stopRequested = false;
    bool m_running = false;  // an acquisition is under way on the thread
    STREAMER_STATS m_stats;
    uint64_t m_nextFrame = 0;

    CPacketInjector m_injector;  // streamer thread only
    std::mutex m_historyLock;
    // Shared with the sending in progress; the packets never change once built.
    std::deque<std::shared_ptr<const BLOCK>> m_history;
    size_t m_historyBytes = 0;

    std::vector<uint8_t> m_frame;  // streamer thread only
    const bool m_trailerZeroLines;
};

}  // namespace vcam
