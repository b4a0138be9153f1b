// One adapter run by the Lanedrive driver: its control device "\\.\Lanedrive<n>", the
// programming of the adapter's registers and rings, the interrupt routine and the receive
// and transmit deferred calls, the sockets (UDP endpoints for user mode) and the streams
// (the shared capture engine in its dedicated-NIC variant: newest free buffer first, the
// first matching stream only, request ids per adapter).
//
// The adapter is untouched until the first LD_CONFIG_ADAPTER; the last handle's cleanup
// resets it, releases the rings and removes every socket and stream.
//
// Owned by CLanedriveDriver; the hardware it is given outlives it. Thread-safe. Locks, in
// order: the receive lock (the receive deferred call), the stream list lock, a stream's
// own lock, then the transmit lock (a stream's resend requests go out through the ring);
// the socket list lock is taken after the stream list lock was released, then a socket's
// queue lock, then the transmit lock. The request-id table's lock is a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "drivers/nicmodel/NicHardware.h"
#include "drivers/svpathd/CaptureStream.h"
#include "drivers/svpathd/RequestIdTable.h"
#include "laneif/LanedriveControl.h"
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/DeferredCalls.h"
#include "platform/kernel/IoManager.h"

namespace lanedrive {

using platform::kernel::CIrp;
using platform::kernel::NTSTATUS;

// Debug print classes (LogMask bits).
constexpr uint32_t kLogErrors = 0x1;
constexpr uint32_t kLogTrace = 0x4;
constexpr uint32_t kLogEntryExit = 0x8;
constexpr uint32_t kLogOverrun = 0x20000;

// The classes as levels of the "lanedrive" trace category (LUMENAR_TRACE=lanedrive:2).
constexpr platform::kernel::LOG_CLASS_LEVEL kLogClassLevels[] = {
    {kLogErrors, platform::kTraceFailures},
    {kLogTrace, platform::kTraceProgress},
    {kLogOverrun, platform::kTraceProgress},
    {kLogEntryExit, platform::kTraceDetail},
};

constexpr char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\Lanedrive";

// Counts the driver keeps for tests and diagnostics.
struct ADAPTER_DIAGNOSTICS {
    uint64_t framesProcessed = 0;
    uint64_t framesToStreams = 0;
    uint64_t framesToSockets = 0;
    uint64_t framesDropped = 0;
    uint64_t datagramsDropped = 0;  // queue full or no memory
    uint64_t rawFramesRefused = 0;  // resend requests with the transmit ring full
};

class CLanedriveAdapter final : public platform::kernel::IDeviceDispatch {
public:
    // The most datagrams a socket keeps for a reader that does not come.
    static constexpr size_t kMaxQueuedDatagrams = 4096;

    CLanedriveAdapter(uint32_t index, nic8254x::INicHardware& hardware,
                      const platform::kernel::CDebugLog& log, svpathd::COPY_ROUTINE copy);
    // Tears down what the last close would, then withdraws the device.
    ~CLanedriveAdapter() override;
    CLanedriveAdapter(const CLanedriveAdapter&) = delete;
    CLanedriveAdapter& operator=(const CLanedriveAdapter&) = delete;

    // Publishes the control device and connects the interrupt (plug-and-play start).
    bool Start();
    uint32_t Index() const { return m_index; }
    bool IsConfigured();
    // The adapter's MAC address as RAL0/RAH0 give it (valid once configured).
    void OwnMac(uint8_t (&mac)[6]);
    ADAPTER_DIAGNOSTICS Diagnostics();

    // IDeviceDispatch
    NTSTATUS DispatchCreate(platform::kernel::CFileObject& file) override;
    void DispatchCleanup(platform::kernel::CFileObject& file) override;
    NTSTATUS DispatchDeviceControl(CIrp& irp) override;

    // The interrupt routine (also called by tests).
    bool InterruptRoutine();

private:
    struct RING {
        nic8254x::COMMON_BUFFER descriptors;
        std::vector<nic8254x::COMMON_BUFFER> buffers;
        uint32_t count = 0;
        uint32_t next = 0;  // receive: next to process; transmit: next to complete
    };
    struct DATAGRAM {
        uint8_t sender[sizeof(LD_ENDPOINT)];
        std::vector<uint8_t> payload;
    };
    struct SOCKET {
        uint32_t handle = 0;
        LD_ENDPOINT local{};
        std::mutex queueLock;  // guards the two queues
        std::deque<CIrp*> receiveRequests;
        std::deque<DATAGRAM> datagrams;
    };
    class CStream;
    struct SEND_ENTRY {
        CIrp* request = nullptr;  // null: a frame of the driver's own, or a cancelled send
    };

    NTSTATUS ControlRequest(CIrp& irp);

    // Configuration (adapter, receive, transmit).
    NTSTATUS ConfigAdapter(CIrp& irp);
    NTSTATUS InitializeAdapter();
    NTSTATUS InitializeReceive(uint32_t count);
    NTSTATUS InitializeTransmit(uint32_t count);
    bool AllocateRing(RING& ring, uint32_t count, const char* name);
    void ReleaseRing(RING& ring);
    void Teardown();

    // Transmit.
    bool SpaceLocked();
    void StartFrameLocked(uint32_t length);
    NTSTATUS SendData(CIrp& irp);
    void TransmitDpc();
    static void CancelSend(CIrp& irp, void* context);

    // Reception.
    void ReceiveDpc();
    void ProcessFrame(const uint8_t* frame, size_t length);
    void DeliverDatagram(SOCKET& socket, const uint8_t* frame, size_t ipHeader,
                         const uint8_t* payload, size_t length);
    static void CancelReceive(CIrp& irp, void* context);
    static void CancelStreamRequest(CIrp& irp, void* context);

public:
    // A complete Ethernet frame of the driver's own (a resend request); false when the
    // transmit ring is full or the adapter is not configured.
    bool SendRawFrame(const uint8_t* frame, size_t length);
    uint16_t NextRequestId(uint32_t cameraAddress) { return m_requestIds.Next(cameraAddress); }

private:
    // Sockets and streams.
    NTSTATUS OpenSocket(CIrp& irp);
    NTSTATUS CloseSocket(CIrp& irp);
    NTSTATUS ReceiveData(CIrp& irp);
    NTSTATUS OpenStream(CIrp& irp);
    NTSTATUS CloseStream(CIrp& irp);
    NTSTATUS StreamRequest(CIrp& irp);
    NTSTATUS NextReqId(CIrp& irp);
    SOCKET* FindSocketLocked(uint32_t handle);
    CStream* FindStreamLocked(uint32_t handle);
    uint32_t NewHandle();

    void Print(uint32_t classBits, const char* routine, const char* text) const;
    void PrintStatus(const char* routine, const char* text, NTSTATUS status) const;

    const uint32_t m_index;
    nic8254x::INicHardware& m_hardware;
    const platform::kernel::CDebugLog& m_log;
    const svpathd::COPY_ROUTINE m_copy;
    std::unique_ptr<platform::kernel::CDeviceRegistration> m_device;
    svpathd::CRequestIdTable m_requestIds;
    std::atomic<uint32_t> m_nextHandle;

    std::mutex m_configLock;  // guards configuration, open count and teardown
    uint32_t m_openCount = 0;
    std::atomic<bool> m_configured{false};

    std::mutex m_receiveLock;  // guards m_rx and m_receiving
    RING m_rx;
    bool m_receiving = false;

    std::mutex m_txLock;  // guards m_tx, m_transmitting and m_sendQueue
    RING m_tx;
    bool m_transmitting = false;
    std::deque<SEND_ENTRY> m_sendQueue;

    std::mutex m_socketListLock;
    std::list<std::unique_ptr<SOCKET>> m_sockets;
    std::mutex m_streamListLock;
    std::list<std::unique_ptr<CStream>> m_streams;

    std::mutex m_diagnosticsLock;
    ADAPTER_DIAGNOSTICS m_diagnostics;

    // Declared last: destroyed first, so no deferred call runs on a half-gone adapter.
    platform::kernel::CDpc m_transmitDpc;
    platform::kernel::CDpc m_receiveDpc;
};

}  // namespace lanedrive
