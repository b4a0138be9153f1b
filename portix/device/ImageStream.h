// CImageStream: one GVSP stream channel of an open camera. It configures the camera's stream
// channel registers (host port 12221 + channel, destination address, packet size after a
// one-packet size test, packet delay) through the device's register access, joins the
// multicast group when the camera streams to one, and forwards every buffer and acquisition
// operation of the data stream to its own receiver, which the bus's adapter manager hands
// out and which receives the stream. Each stream of the process has a host port of its own. It
// also measures the time between delivered buffers.
//
// Ownership: the device creates and owns one per stream channel and destroys it before itself;
// it borrows the device, its register access and the adapter manager. The stream owns its
// video semaphore and its multicast membership socket (opened once, closed with the stream).
//
// Threads: set-up (InitImageStream and the register operations) belongs to the application's
// thread. Buffer operations are forwarded without a lock of their own to the stream's own
// receiver, which the manager hands out (it serializes its buffer map); StreamWaitForBuffer may run
// on an event thread while the application asks StreamGetStatus, so the delivery counters are
// guarded by the stream's lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "gev/GvcpWire.h"
#include "platform/Sync.h"
#include "portix/api/Portix.h"
#include "portix/protocol/NICManager.h"

class CDevice;
class CDeviceRegisterAccess;
class CMulticastMembership;

// The host port for an image stream that would like preferred (host order): preferred
// while neither a socket of this host (in the caller's network namespace) nor another image
// stream of this process holds it, else a free port the kernel hands out, so that streams of
// several processes, each with its own capture engine holding its ports, and the streams of
// several cameras in one process do not meet on one port. 0 when no socket can be had.
uint16_t ChooseStreamHostPort(uint16_t preferred);
// Chooses as ChooseStreamHostPort and holds the port for a stream of this process until
// ReleaseStreamHostPort; 0 when none can be had.
uint16_t ClaimStreamHostPort(uint16_t preferred);
void ReleaseStreamHostPort(uint16_t port);

class CImageStream {
public:
    static constexpr uint16_t kFirstHostPort = 12221;
    static constexpr size_t kNameSize = 32;
    // A packet must carry IP, UDP and GVSP headers (20 + 8 + 8) and some payload.
    static constexpr uint32_t kMinPacketSize = 37;
    static constexpr uint32_t kMinPacketDelay = 20;
    static constexpr uint32_t kMinHeartbeatMs = 200;
    static constexpr uint32_t kMaxHeartbeatMs = 10000;
    // The packet-size test: its waits, its receive buffer and the headers that the received
    // datagram lacks (Ethernet, IP and UDP).
    static constexpr uint32_t kTestTimeoutMs = 2000;
    static constexpr size_t kTestReceiveSize = 20480;
    static constexpr uint32_t kTestHeaderBytes = 42;
    static constexpr uint16_t kStatusBadAlignment =
        gvcp::HeldStatus(gvcp::GEV_STATUS_BAD_ALIGNMENT);  // 0x0580
    static constexpr uint16_t kStatusInvalidParameter =
        gvcp::HeldStatus(gvcp::GEV_STATUS_INVALID_PARAMETER);  // 0x0280
    static constexpr uint16_t kStatusLocalProblem =
        gvcp::HeldStatus(gvcp::GEV_STATUS_LOCAL_PROBLEM);  // 0x0880
    // Packet-size negotiation: the smallest size any path carries, how long one probe waits
    // for its test packet, and how long the probe that decides whether the camera fires test
    // packets at all waits (the set-up test's own wait).
    static constexpr uint32_t kMinNegotiatedSize = 576;
    static constexpr uint32_t kProbeWaitMs = 100;
    static constexpr uint32_t kNegotiationStep = 4;
    // Commands StreamGetStatus answers itself.
    static constexpr int kStatusTestResult = STREAM_INFO_PACKET_SIZE_TEST;
    static constexpr int kStatusBufferInterval = STREAM_INFO_BUFFER_INTERVAL_US;

    CImageStream(CDevice* device, int index);
    ~CImageStream();
    CImageStream(const CImageStream&) = delete;
    CImageStream& operator=(const CImageStream&) = delete;

    // Configures the channel for streaming; 1 on success, 0 (reported) otherwise.
    int InitImageStream();
    // Whether this host controls the camera: SCDA can be read and written back. *value gets
    // SCDA in host order when it could be read.
    bool IsControlled(uint32_t* value);
    // Register operations; GVCP statuses as held (0 = success).
    uint16_t SetStreamIPAddress(uint32_t ipNetworkOrder);
    uint16_t SetStreamUdpPort();
    uint16_t SetPacketSize(uint32_t* size);
    uint16_t SetPacketDelay(uint32_t delay);
    uint16_t ReadPacketSize(uint16_t* size);
    uint16_t ReadHeartBeatRate(uint16_t* rate);
    // Checks that one packet of the configured size reaches the host unfragmented. After a
    // packet-size negotiation the size is settled: it is only written again.
    uint16_t DiscoverMTU();

    struct PACKET_SIZE_NEGOTIATION {
        uint32_t packetSize = 0;   // what the camera uses now
        uint32_t probes = 0;       // test packets asked for
        bool testPackets = false;  // false: the camera fired none; its size was kept
    };
    // Packet-size negotiation (beyond the one-packet test, as the best hosts offer it): sets the
    // stream's destination, then finds the largest packet size from kMinNegotiatedSize to maxSize
    // (0: the MTU of the host's interface) whose test packet arrives unfragmented, by firing test
    // packets (the largest first, then a binary search), and writes it to the camera. A camera
    // that fires no test packet keeps its current size. Either way the next set-up takes the
    // size without its one-packet test. Needs control of the camera; GVCP status as held.
    uint16_t NegotiatePacketSize(uint32_t maxSize, PACKET_SIZE_NEGOTIATION& result);
    // The last packet-size test: the size tested and what came back (length + 42; 0: none).
    uint32_t GetTestResult();

    int SetCallback(NIC_CALLBACK callback, void* userPointer);
    void RemoveCallback();
    int RegisterVideoSemaphore();
    platform::CSemaphore* GetVideoSemaphore() const { return m_videoSemaphore.get(); }
    uint32_t GetPacketSize() const { return m_packetSize; }
    uint16_t GetImageBuffers() const { return m_imageBuffers; }
    int LinkStateChanged() const;
    uint64_t GetAllocatedMemory();
    void SetAllocatedMemory(uint64_t bytes);
    int QueueBuffer(int index);

    // Data-stream operations, forwarded to the adapter manager.
    int StreamAnnounceBuffer(void* buffer, uint32_t size, void* userPointer, uintptr_t* id);
    int StreamRevokeBuffer(uintptr_t id, void** buffer, void** userPointer);
    int StreamAllocAndAnnounceBuffer(uint32_t size, void* userPointer, void** buffer,
                                     uintptr_t* id);
    int StreamQueueBuffer(uintptr_t id);
    int StreamFlushQueue(int queueType);
    int StreamGetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size);
    int StreamStartAcquisition(uint32_t flags, uint64_t count);
    int StreamStopAcquisition(uint32_t flags);
    int StreamWaitForBuffer(uint32_t timeoutMs, uint32_t flags, ACQ_INFO* info, void** buffer);
    // *size in: the bytes data holds; out: the value's size. Never writes more than *size.
    int StreamGetStatus(int command, void* data, uint32_t* size);
    // Copies the receiver's statistics record (SVPATH_STREAM_STATS on the accelerated buses)
    // to stats; 1 on success, 0 when it keeps none.
    int StreamGetStats(void* stats);
    // The receiver's ready notice (IImageStreamReceiver::SetReadyNotify); false without one.
    bool StreamSetReadyNotify(void (*routine)(void* context), void* context);

    int GetIndex() const { return m_index; }
    const char* GetName() const { return m_name; }
    uint16_t GetHostPort() const { return static_cast<uint16_t>(m_hostPort); }
    uint32_t GetHostIP() const { return m_hostIp; }
    uint32_t GetDeviceIP() const { return m_deviceIp; }
    const _MAC_ADDR_TAG* GetDeviceMAC() const { return &m_deviceMac; }
    CDevice* GetDevice() const { return m_device; }
    // Transport-layer values copied at acquisition start, for the receive path.
    uint32_t GetMaxRetransTime() const { return m_maxRetransTime; }
    uint32_t GetMaxImageTime() const { return m_maxImageTime; }
    uint32_t GetRetransEnabled() const { return m_retransEnabled; }
    // The multicast group joined (network order), 0 when none.
    uint32_t GetMulticastGroup() const;
    uint32_t GetDeliveredCount();

    static bool IsMulticast(uint32_t ipHostOrder) { return (ipHostOrder >> 28) == 0xE; }

private:
    // Reads SCDA into *scda (host order; *scdaRead tells whether that worked) and writes it
    // back: true when the write succeeded, that is when this host controls the camera.
    bool CheckControl(uint32_t* scda, bool* scdaRead);
    uint16_t ReadRegister(uint32_t address, uint32_t* valueHostOrder);
    uint16_t WriteRegister(uint32_t address, uint32_t valueHostOrder);
    // Joins group (host order) on the host address, once per stream and group.
    bool JoinMulticast(uint32_t groupHostOrder);
    // Waits up to waitMs for the camera's test packet on slot; its length + headers, 0 when
    // none came.
    uint32_t ReceiveTestPacket(uint8_t slot, uint32_t waitMs);
    // Fires one test packet of size (waiting up to waitMs for it); its length + headers, 0
    // when none came.
    uint32_t FireTestPacket(uint16_t size, uint32_t waitMs);

    uint16_t m_imageBuffers = 0;
    std::mutex m_lock;  // guards the delivery counters below
    uint64_t m_lastCounter = 0;
    uint64_t m_intervalUs = 0;
    uint32_t m_delivered = 0;
    uint32_t m_testResult = 0;
    uint32_t m_lastAnnouncedSize = 0;
    bool m_semaphoreRegistered = false;
    std::unique_ptr<platform::CSemaphore> m_videoSemaphore;
    int m_index;
    char m_name[kNameSize] = {};
    CNICManager* m_nic = nullptr;
    // This stream's receiving side on the bus; destroyed before the manager is let go.
    std::unique_ptr<IImageStreamReceiver> m_receiver;
    CDeviceRegisterAccess* m_access = nullptr;
    uint32_t m_hostIp = 0;    // network order
    uint32_t m_deviceIp = 0;  // network order
    _MAC_ADDR_TAG m_deviceMac{};
    uint32_t m_hostPort;
    uint32_t m_packetSize = 0;
    bool m_sizeSettled = false;  // a negotiation chose the size
    uint32_t m_maxRetransTime = 0;
    uint32_t m_maxImageTime = 0;
    uint32_t m_retransEnabled = 0;
    // Limits of this stream's register transactions while the packet-size test runs (a
    // single, longer try); null: those of the transport settings.
    std::atomic<const GVCP_LIMITS*> m_testLimits{nullptr};
    CDevice* m_device;
    NIC_CALLBACK m_callback = nullptr;
    void* m_callbackUser = nullptr;
    bool m_callbackSet = false;
    std::unique_ptr<CMulticastMembership> m_multicast;
};
