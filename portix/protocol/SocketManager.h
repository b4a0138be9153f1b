// CSocketManager: the adapter manager that carries datagrams through ordinary UDP sockets.
// Its socket slots carry the control traffic (GVCP), the packet-size test of the image
// stream and the message channel. The filter manager derives from it and keeps these socket
// operations; the stream buffer operations of the base interface and GetNextReqId stay pure.
//
// Every slot socket is bound to the wildcard address and tied to the adapter with
// SO_BINDTODEVICE, so broadcast answers arrive (a socket bound to the unicast address would
// miss them); sends carry IP_PKTINFO so they leave through the adapter with its address as
// source. The adapter is the one whose description follows the "Socket\" prefix of the name.
//
// Ownership: created with new and shared through AddRef/Release like every manager; each
// open slot owns its socket until CloseSS or destruction.
//
// Threads: any thread may open, close, send and receive. RecvSS holds the receive lock for
// its whole wait; IsDataAvailable, SendSS and RecvSSMessage take none. Control transactions
// are serialized one level up, by the register access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "portix/protocol/NICManager.h"

struct _CVX_IMAGE;

class CSocketManager : public CNICManager {
public:
    static constexpr const char* kNamePrefix = "Socket\\";
    static constexpr size_t kNamePrefixLength = 7;
    // The largest datagram the receive operations take.
    static constexpr size_t kMaxDatagram = 16128;
    static constexpr int kNumImages = 5;
    static constexpr int kStreamReceiveBuffer = 4000000;

    // Only builds the base; a subclass finds its adapter itself.
    CSocketManager();
    // Builds the manager for the bus name ("Socket\" + adapter description): finds the
    // adapter and its address; IsValid tells whether that worked.
    explicit CSocketManager(const char* name);
    ~CSocketManager() override;

    // Appends "Socket\" + description for every adapter with an IPv4 address; returns the
    // number appended.
    static int GetAdaptersList(std::vector<std::string>& names);

    uint8_t OpenSS(uint16_t port, int blocking) override;
    short SendSS(uint8_t slot, const void* data, uint32_t length, uint32_t ip, uint16_t port,
                 const _MAC_ADDR_TAG* mac) override;
    short RecvSS(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                 uint16_t* sourcePort, _MAC_ADDR_TAG* sourceMac) override;
    short RecvSSMessage(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                        uint16_t* sourcePort, _MAC_ADDR_TAG* sourceMac) override;
    int IsDataAvailable(uint8_t slot, uint32_t timeoutMs) override;
    _MAC_ADDR_TAG* ArpLookForIP(uint32_t ip) override;
    int IsLinkUp() override { return 1; }
    void CloseSS(uint8_t slot) override;
    void GetMacAddress(_MAC_ADDR_TAG* mac) override {}
    int GetNICType() override { return 3; }
    int ConfigChannel(int streamIndex, uint8_t controlSlot, uint32_t deviceIp, uint16_t streamPort,
                      CDeviceRegisterAccess* access) override;
    int StartGrab(int channel, uint16_t port) override;
    int StopGrab(int channel, uint16_t port) override;
    int GetImageInfo(int index, short kind, uint32_t flags, void* info, int size) override {
        return 0;
    }
    int GetStats(int index, short kind, void* stats) override { return 0; }
    int UnlockImage(int index) override;
    int AllocateMemory(int count, int width, int height, uint32_t flags) override { return 1; }
    void FreeMemory() override {}
    uint64_t GetMemoryAllocation() override { return 0; }
    void SetMemoryAllocation(uint64_t bytes) override { m_memoryKiB = bytes / 1024; }
    void RaiseParallelBit(int bit) override {}
    void LowerParallelBit(int bit) override {}
    void ToggleParallelBit(int bit) override {}
    int FlushQueue(int queueType) override;
    int StartAcquisition(CImageStream* stream, uint32_t flags, uint64_t count) override;
    int StopAcquisition(uint32_t flags) override;
    int WaitForBuffer(uint32_t timeoutMs, uint32_t flags, ACQ_INFO* info, void** buffer) override;
    int GetIPAddress() override;
    int SendRawPacket(const uint8_t* frame, uint32_t length) override { return 1; }

    // The image ring of the class's own receive path. No receive routine fills it here, so
    // no image ever completes; the lock bookkeeping still works as callers expect.
    int WaitForNextImage() { return 1; }
    int GetNextImage(int* id, _CVX_IMAGE* image);
    int LockImage(int* index);
    int GetLastImageId() const { return m_lastLockedImageId; }

    // Stream operations of this class's own (distinct from the base slots, which stay pure):
    // each traces GC_ERR_ERROR and returns -6.
    using CNICManager::AllocAndAnnounceBuffer;
    using CNICManager::AnnounceBuffer;
    using CNICManager::GetBufferInfo;
    using CNICManager::GetStatus;
    using CNICManager::QueueBuffer;
    using CNICManager::RevokeBuffer;
    int AnnounceBuffer(void* buffer, unsigned size, void* userPointer, unsigned* id);
    int RevokeBuffer(unsigned id, void** buffer, void** userPointer);
    int AllocAndAnnounceBuffer(unsigned size, void* userPointer, void** buffer, unsigned* id);
    int QueueBuffer(unsigned id);
    int GetStatus(unsigned command, void* data, unsigned* size);
    int GetBufferInfo(unsigned id, void* info, unsigned* size);

    // The adapter the slots are tied to (kernel name, index); empty before GetIPAddress.
    const std::string& AdapterName() const { return m_adapterName; }
    const char* Name() const { return m_name; }

protected:
    // For a subclass that finds its adapter itself: the adapter (kernel name, index) that the
    // slot sockets are tied to.
    void SetSlotAdapter(const std::string& kernelName, uint32_t index) {
        m_adapterName = kernelName;
        m_adapterIndex = index;
    }

private:
    // Waits up to timeoutMs for a datagram from another host on fd; datagrams from our own
    // address are read and dropped. True when one waits.
    bool WaitForForeignDatagram(int fd, uint32_t timeoutMs);
    short Receive(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                  uint16_t* sourcePort);
    // The socket of an open slot, or -1.
    int SlotSocket(uint8_t slot);
    int CreateSocket(uint16_t port, bool blocking, int receiveBuffer, const char* operation);

    std::string m_adapterName;
    uint32_t m_adapterIndex = 0;
    int m_lastControlSocket = -1;
    int m_streamSocket = -1;
    _MAC_ADDR_TAG m_fixedMac{};
    uint64_t m_memoryKiB = 0;
    int m_streamIndex = 0;
    uint32_t m_streamDeviceIp = 0;
    int m_imageLocked[kNumImages] = {};
    int m_lastLockedImageId = 0;
    int m_completedImages = 0;
};
