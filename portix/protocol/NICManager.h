// CNICManager: the abstract base of the network-adapter managers. One manager exists per
// opened bus; everything that talks to cameras on that adapter (GVCP commands,
// discovery, the device and its streams) goes through it.
//
// The base supplies the interface (43 virtual operations in a fixed order that the
// socket, filter-driver and dedicated-NIC managers implement), the adapter's shared
// state (identity, link flags, reference count, socket slots, ARP table, registration
// tables) and a raw datagram path for managers that exchange whole Ethernet frames
// with their hardware: frames are built here and handed to SendRawPacket; received
// frames are fed to ParseMACLayer, which answers and learns ARP and sorts UDP datagrams
// into per-slot queues that RecvSS drains. A manager with its own datagram path
// overrides those operations.
//
// Ownership: managers are created with new and shared through AddRef/Release; the last
// Release deletes the manager. The memory allocator pointer belongs to the subclass.
//
// Threads: the subclass's receive thread calls ParseMACLayer; any thread may open,
// close, send and receive on slots. The slot table is guarded by m_slotLock, the ARP
// table and the frame hand-over by m_receiveLock (taken before m_slotLock); the
// registration tables by m_registrationLock. Flags and the reference count are atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "gev/EthernetFrame.h"
#include "platform/Sync.h"
#include "portix/protocol/GvcpChannel.h"
#include "portix/protocol/ImageStreamReceiver.h"
#include "portix/protocol/TransportSettings.h"

class CDeviceRegisterAccess;
class CImageStream;
class CMemoryAllocator;
struct BUF_INFO;
struct ACQ_INFO;
struct _GVSP_IMAGE_LEADER;
struct _trailerTAG;

// Calendar time as the link-establishment query receives it (UTC).
struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

// Called for a registered stream: (int, user pointer, data).
using NIC_CALLBACK = void (*)(int, void*, void*);

class CNICManager {
public:
    static constexpr uint8_t kInvalidSlot = 255;
    static constexpr size_t kMaxSlots = 64;
    static constexpr size_t kArpTableSize = 64;
    static constexpr size_t kRegistrationTableSize = 512;
    static constexpr size_t kRxFrameSize = ethframe::kMaxFrameSize;
    static constexpr size_t kNameSize = 256;
    // Frames a slot may hold before further ones are dropped.
    static constexpr long kMaxQueuedFrames = 1000000;

    CNICManager();
    CNICManager(const CNICManager&) = delete;
    CNICManager& operator=(const CNICManager&) = delete;

    // The virtual operations, in the order every manager lays them out.

    // 0. Reserves a slot for a local UDP port (network order); kInvalidSlot on failure.
    virtual uint8_t OpenSS(uint16_t port, int blocking);
    // 1. Sends one datagram from the slot's port to ip:port (network order); 0 on
    // success, -1 when the slot is not open, the payload too large or no MAC is known.
    virtual short SendSS(uint8_t slot, const void* data, uint32_t length, uint32_t ip,
                         uint16_t port, const _MAC_ADDR_TAG* mac);
    // 2. Takes one datagram, waiting up to the communication timeout (a blocking slot
    // without limit). *length in: the buffer's size; out: the bytes copied, which are
    // also returned; 0 when none came.
    virtual short RecvSS(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                         uint16_t* sourcePort, _MAC_ADDR_TAG* sourceMac);
    // 3. As RecvSS, waiting without limit (message channel).
    virtual short RecvSSMessage(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                                uint16_t* sourcePort, _MAC_ADDR_TAG* sourceMac);
    // 4. Nonzero when a datagram waits on the slot, after waiting up to timeoutMs; the
    // datagram stays queued.
    virtual int IsDataAvailable(uint8_t slot, uint32_t timeoutMs);
    // 5. The adapter's directed broadcast: host IP OR NOT netmask.
    virtual uint32_t IPBroadcastAddress();
    // 6. The MAC learnt for ip, or null. The record is a copy that stays valid until the
    // calling thread's next look-up.
    virtual _MAC_ADDR_TAG* ArpLookForIP(uint32_t ip);
    // 7.
    virtual int IsLinkUp();
    // 8. Re-initializes the adapter.
    virtual void ForceNicInit();
    // 9. Nonzero while a link is still being established.
    virtual int StillEstablishingLinkTime(SYSTEMTIME now);
    // 10. Releases a slot; frames still queued on it are dropped.
    virtual void CloseSS(uint8_t slot);
    // 11.
    virtual void GetMacAddress(_MAC_ADDR_TAG* mac) = 0;
    // 12. 3 socket manager, 4 filter manager, 0 dedicated-NIC manager.
    virtual int GetNICType() = 0;
    // 13. Prepares the receive path of one stream channel.
    virtual int ConfigChannel(int streamIndex, uint8_t controlSlot, uint32_t deviceIp,
                              uint16_t streamPort, CDeviceRegisterAccess* access) = 0;
    // 14.
    virtual int StartGrab(int channel, uint16_t port) = 0;
    // 15.
    virtual int StopGrab(int channel, uint16_t port) = 0;
    // 16.
    virtual int GetImageInfo(int index, short kind, uint32_t flags, void* info, int size) = 0;
    // 17.
    virtual int GetStats(int index, short kind, void* stats) = 0;
    // 18. Gives an image buffer back to the receive path.
    virtual int UnlockImage(int index) = 0;
    // 19.
    virtual int AllocateMemory(int count, int width, int height, uint32_t flags) = 0;
    // 20.
    virtual void FreeMemory() = 0;
    // 21.
    virtual uint64_t GetMemoryAllocation() = 0;
    // 22.
    virtual void SetMemoryAllocation(uint64_t bytes) = 0;
    // 23-25. Digital output hooks.
    virtual void RaiseParallelBit(int bit) = 0;
    // 24.
    virtual void LowerParallelBit(int bit) = 0;
    // 25.
    virtual void ToggleParallelBit(int bit) = 0;
    // 26-35. Buffers and acquisition of the data stream.
    virtual int AnnounceBuffer(void* buffer, uint32_t size, void* userPointer, uintptr_t* id) = 0;
    // 27.
    virtual int RevokeBuffer(uintptr_t id, void** buffer, void** userPointer) = 0;
    // 28.
    virtual int AllocAndAnnounceBuffer(uint32_t size, void* userPointer, void** buffer,
                                       uintptr_t* id) = 0;
    // 29.
    virtual int QueueBuffer(uintptr_t id) = 0;
    // 30.
    virtual int FlushQueue(int queueType) = 0;
    // 31.
    virtual int GetStatus(int command, void* data, uint32_t* size) = 0;
    // 32.
    virtual int GetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size) = 0;
    // 33.
    virtual int StartAcquisition(CImageStream* stream, uint32_t flags, uint64_t count) = 0;
    // 34.
    virtual int StopAcquisition(uint32_t flags) = 0;
    // 35.
    virtual int WaitForBuffer(uint32_t timeoutMs, uint32_t flags, ACQ_INFO* info,
                              void** buffer) = 0;
    // 36.
    virtual ~CNICManager();
    // 37. Feeds one received frame of length bytes to the raw receive path; 1 when a
    // datagram was queued on a slot.
    virtual int ParseMACLayer(const uint8_t* frame, size_t length);
    // 38. Finds the adapter's address and netmask; nonzero on success.
    virtual int GetIPAddress();
    // 39. Another station answered ARP for our own address.
    virtual void changeIp();
    // 40.
    virtual uint32_t Release();
    // 41. Puts one complete Ethernet frame on the wire.
    virtual int SendRawPacket(const uint8_t* frame, uint32_t length) = 0;
    // 42. Next GVCP request id for the camera; 0 when the manager keeps none.
    virtual uint16_t GetNextReqId(uint32_t ip) = 0;

    // Beyond the fixed operations: the receiving side of one image stream on this bus,
    // owned by the stream. By default the manager's own buffer operations (one stream at a
    // time); a manager that keeps several streams answers with one of the stream's own.
    virtual std::unique_ptr<IImageStreamReceiver> CreateStreamReceiver();

    uint32_t AddRef();
    int IsValid() const { return m_valid.load(); }

    // Where this manager, and what works through it (register accesses, image streams, the
    // event wait), read the transport-layer registers; without a reader, their defaults.
    void SetTransportSettings(TransportSettingsReader reader);
    uint32_t GetSetting(uint32_t address) const;
    // The limits of a GVCP transaction as the registers stand now.
    GVCP_LIMITS GetGvcpLimits() const;
    int IsGrabbing() const { return m_grabbing.load(); }
    uint32_t GetHostIP() const { return m_hostIP.load(); }
    CMemoryAllocator* GetMemoryAllocator() const { return m_memoryAllocator; }
    void ClearLinkChangeFlag() { m_linkChanged.store(0); }
    int LinkStateChanged() const { return m_linkChanged.load(); }

    // Store a registration in the first free entry or a new one; 0 when the table is full.
    // A null callback (semaphore) withdraws nothing: it takes an entry like any other.
    int RegisterCallback(NIC_CALLBACK callback, void* userPointer, uint32_t deviceIp,
                         uint16_t port);
    int RegisterSemaphore(platform::CSemaphore* semaphore, uint32_t deviceIp, uint16_t port);

    // Formats the adapter's tooltip text ("%s\nIP address:%x"); nothing is displayed.
    void InitTrayIcon(const char* name, uint32_t ipHostOrder);
    // Placeholder for sending a whole GVSP block: sends nothing, returns 0.
    int SendBlock(uint8_t slot, const _GVSP_IMAGE_LEADER* leader, const void* payload,
                  const _trailerTAG* trailer, uint32_t payloadLength);
    // Builds the frame SendSS would send into buffer instead of sending it. Returns the
    // frame length (payload + 42), or -1 when it does not fit in bufferSize or cannot be
    // built.
    short SendSSMEM(uint8_t slot, const void* data, uint32_t length, uint32_t ip, uint16_t port,
                    const _MAC_ADDR_TAG* mac, void* buffer, uint32_t bufferSize);

protected:
    struct CALLBACK_ENTRY {
        NIC_CALLBACK callback = nullptr;
        void* userPointer = nullptr;
        uint32_t deviceIp = 0;  // network order
        uint16_t port = 0;
    };
    struct SEMAPHORE_ENTRY {
        platform::CSemaphore* semaphore = nullptr;
        uint32_t deviceIp = 0;  // network order
        uint16_t port = 0;
    };
    struct ARP_ENTRY {
        uint32_t ip = 0;  // network order
        _MAC_ADDR_TAG mac{};
    };
    struct SOCKET_SLOT {
        uint16_t port = 0;  // network order; 0 = free
        int socket = -1;    // OS socket of a socket-based manager
        uint8_t framePending = 0;
        int blocking = 0;
        std::deque<std::vector<uint8_t>> frames;
        // Counts queued frames; shared so that a waiter survives CloseSS.
        std::shared_ptr<platform::CSemaphore> frameQueued;
    };

    static bool IsSlotIndex(uint8_t slot) { return slot < kMaxSlots; }

    // Fills bytes 0..33 of frame (Ethernet and IPv4 header) from our MAC and address;
    // draws the next identification. false when frame is too short.
    bool BuildTXMACIPHeader(std::span<uint8_t> frame, const _MAC_ADDR_TAG& destinationMac,
                            uint32_t destinationIp, uint8_t protocol, uint16_t payloadLength);
    static uint16_t IPCheckSum(const uint8_t* bytes, int8_t length) {
        return ethframe::IPCheckSum(bytes, length);
    }
    // Answers an ARP request for our address. Called with m_receiveLock held.
    void ARPAck(std::span<const uint8_t> frame);
    void AddARPTableEntry(uint32_t ip, const _MAC_ADDR_TAG& mac);
    void SendICMPMessage(uint8_t slot, uint32_t ip, _MAC_ADDR_TAG mac) {}
    // Sleeps n / 1000 ms when n > 1000, then spins on the performance counter until it
    // has advanced by (n - 1) * ticksPerUnit.
    static void waitExactTime(int n, uint64_t ticksPerUnit);

    std::atomic<int> m_linkUp{0};
    std::atomic<int> m_linkChanged{0};
    std::atomic<int> m_grabbing{0};

    std::mutex m_registrationLock;
    CALLBACK_ENTRY m_callbacks[kRegistrationTableSize];
    size_t m_callbackCount = 0;
    int m_imageSequence = 1;
    int m_lastImageId = 1;  // last image id of the socket receive path
    SEMAPHORE_ENTRY m_semaphores[kRegistrationTableSize];
    size_t m_semaphoreCount = 0;

    std::recursive_mutex m_receiveLock;
    CMemoryAllocator* m_memoryAllocator = nullptr;
    std::atomic<uint32_t> m_refCount{1};
    char m_name[kNameSize] = {};
    int m_adapterCount = 0;
    std::atomic<int> m_valid{0};

    ARP_ENTRY m_arpTable[kArpTableSize];
    size_t m_arpCount = 0;
    size_t m_arpNextEviction = 0;  // oldest entry once the table is full

    std::mutex m_slotLock;
    SOCKET_SLOT m_slots[kMaxSlots];

    uint8_t m_rxFrame[kRxFrameSize] = {};  // the subclass's receive buffer
    _MAC_ADDR_TAG m_macAddress{};
    std::atomic<uint32_t> m_hostIP{0};   // network order
    std::atomic<uint32_t> m_netmask{0};  // network order
    std::atomic<uint32_t> m_hostIPCopy{0};
    std::string m_trayText;

private:
    mutable std::mutex m_settingsLock;
    TransportSettingsReader m_settings;

    // Looks up the destination, builds the frame into out; 0 when it cannot be built.
    size_t BuildDatagramFrame(std::span<uint8_t> out, uint8_t slot, const void* data,
                              uint32_t length, uint32_t ip, uint16_t port,
                              const _MAC_ADDR_TAG* mac);
    // The frame-queued semaphore of an open slot, or null; *blocking gets its flag.
    std::shared_ptr<platform::CSemaphore> SlotQueue(uint8_t slot, bool* blocking);
    short Receive(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                  uint16_t* sourcePort, _MAC_ADDR_TAG* sourceMac, uint32_t timeoutMs);
    int QueueDatagram(std::span<const uint8_t> frame);
    void HandleArp(std::span<const uint8_t> frame);
};
