// CMPManager: the adapter manager of a bus run by the dedicated-NIC driver Lanedrive
// ("Hyperlane I\Adapter %u"). No network stack is bound to such an adapter, so all camera
// traffic goes through LaneIf: GVCP datagrams through driver sockets (one per slot), and
// the image stream through a driver stream whose buffers CDriverStreamBuffers keeps, as
// the filter manager's are. The host side has the fixed link-local address 169.254.99.99;
// the driver answers no ARP, so camera MACs are learnt from the datagrams received, in a
// table shared by every manager of the process.
//
// Ownership: created with new and shared through AddRef/Release. It owns its LaneIf adapter
// handle, its sockets and its stream.
//
// Threads: GVCP users serialise their transactions one level up; the slot map and the MAC
// table have their own locks. Buffer operations as in CDriverStreamBuffers.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "laneif/LanedriveControl.h"
#include "portix/managers/DriverStreamBuffers.h"
#include "portix/protocol/NICManager.h"

class CMPManager : public CNICManager {
public:
    static constexpr const char* kNameFormat = "Hyperlane I\\Adapter %u";
    static constexpr uint32_t kMaxAdapters = 16;
    static constexpr uint32_t kHostAddress = 0xA9FE6363;       // 169.254.99.99, host order
    static constexpr uint32_t kBroadcastAddress = 0xA9FEFFFF;  // 169.254.255.255, host order
    static constexpr uint32_t kLinkSettleMs = 100;
    static constexpr uint32_t kPollMs = 20;

    // Replaces names with one bus per adapter that opens, probing 0, 1, ... up to 15 and
    // stopping at the first that does not; returns 1. Probing configures nothing.
    static int GetAdaptersList(std::vector<std::string>& names);

    // Opens and configures the adapter named by the number after the bus name's last blank.
    explicit CMPManager(const char* busName);
    ~CMPManager() override;

    uint8_t OpenSS(uint16_t port, int blocking) override;
    short SendSS(uint8_t slot, const void* data, uint32_t length, uint32_t ip, uint16_t port,
                 const _MAC_ADDR_TAG* mac) override;
    short RecvSS(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                 uint16_t* sourcePort, _MAC_ADDR_TAG* sourceMac) override;
    int IsDataAvailable(uint8_t slot, uint32_t timeoutMs) override;
    uint32_t IPBroadcastAddress() override;
    // A copy of the learnt MAC that stays valid until the calling thread's next look-up.
    _MAC_ADDR_TAG* ArpLookForIP(uint32_t ip) override;
    void CloseSS(uint8_t slot) override;
    void GetMacAddress(_MAC_ADDR_TAG* mac) override {}
    int GetNICType() override { return 0; }
    int ConfigChannel(int, uint8_t, uint32_t, uint16_t, CDeviceRegisterAccess*) override {
        return 1;
    }
    int StartGrab(int, uint16_t) override { return 0; }
    int StopGrab(int, uint16_t) override { return 0; }
    int GetImageInfo(int, short, uint32_t, void*, int) override { return 0; }
    int GetStats(int index, short kind, void* stats) override;
    int UnlockImage(int) override { return 0; }
    int AllocateMemory(int, int, int, uint32_t) override { return 0; }
    void FreeMemory() override {}
    uint64_t GetMemoryAllocation() override { return 0; }
    void SetMemoryAllocation(uint64_t) override {}
    void RaiseParallelBit(int) override {}
    void LowerParallelBit(int) override {}
    void ToggleParallelBit(int) override {}
    int AnnounceBuffer(void* buffer, uint32_t size, void* userPointer, uintptr_t* id) override;
    int RevokeBuffer(uintptr_t id, void** buffer, void** userPointer) override;
    int AllocAndAnnounceBuffer(uint32_t size, void* userPointer, void** buffer,
                               uintptr_t* id) override;
    int QueueBuffer(uintptr_t id) override;
    int FlushQueue(int) override;
    int GetStatus(int command, void* data, uint32_t* size) override;
    int GetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size) override;
    int StartAcquisition(CImageStream* stream, uint32_t flags, uint64_t count) override;
    int StopAcquisition(uint32_t flags) override;
    int WaitForBuffer(uint32_t timeoutMs, uint32_t flags, ACQ_INFO* info, void** buffer) override;
    int GetIPAddress() override;
    int SendRawPacket(const uint8_t*, uint32_t) override { return 0; }
    uint16_t GetNextReqId(uint32_t ip) override;

    using STREAM_PARAMETERS = DRIVER_STREAM_PARAMETERS;
    int StartStream(const STREAM_PARAMETERS& stream);

    uint32_t AdapterIndex() const { return m_index; }
    int IsAcquiring() const { return m_buffers.IsAcquiring(); }
    // The configuration of the latest start (tests).
    const LD_STREAM_CONFIG& StreamConfig() const { return m_config; }
    // The adapter's own MAC (source of its frames and of resend requests).
    const _MAC_ADDR_TAG& AdapterMac() const { return m_adapterMac; }

private:
    struct SLOT {
        void* socket = nullptr;
        uint8_t blocking = 0;
    };
    void* SlotSocket(uint8_t slot, bool* blocking = nullptr);

    uint32_t m_index = 0;
    void* m_adapter = nullptr;
    _MAC_ADDR_TAG m_adapterMac{};
    LD_STREAM_CONFIG m_config{};
    CDriverStreamBuffers m_buffers;

    std::mutex m_mapLock;  // guards m_slotMap
    std::map<uint8_t, SLOT> m_slotMap;
};
