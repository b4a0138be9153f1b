// A concrete adapter manager for tests of the base class: every frame handed to
// SendRawPacket is recorded, address conflicts are counted, the stream operations do
// nothing, and the protected helpers are reachable.
#pragma once

#include <cstring>
#include <mutex>
#include <vector>

#include "portix/protocol/NICManager.h"
#include "portix/system/TLC.h"
#include "tests/gev/ethernet_frame_samples.h"

namespace nictest {

using framesample::Ip;
using framesample::Mac;
using framesample::Port;

class CFakeNICManager : public CNICManager {
public:
    CFakeNICManager(uint32_t hostIp, uint32_t netmask, _MAC_ADDR_TAG mac) {
        m_hostIP = hostIp;
        m_hostIPCopy = hostIp;
        m_netmask = netmask;
        m_macAddress = mac;
        m_valid = 1;
        // Tests shorten the receive waits with CTLCOverride on their own thread.
        SetTransportSettings(TLCSettingsReader());
    }

    using CNICManager::AddARPTableEntry;
    using CNICManager::BuildTXMACIPHeader;
    using CNICManager::IPCheckSum;
    using CNICManager::waitExactTime;

    std::vector<std::vector<uint8_t>> Sent() const {
        std::lock_guard guard(m_sentLock);
        return m_sent;
    }
    std::vector<uint8_t> LastSent() const {
        std::lock_guard guard(m_sentLock);
        return m_sent.empty() ? std::vector<uint8_t>{} : m_sent.back();
    }
    int ChangeIpCalls() const { return m_changeIpCalls; }
    const std::string& TrayText() const { return m_trayText; }

    int SendRawPacket(const uint8_t* frame, uint32_t length) override {
        std::lock_guard guard(m_sentLock);
        m_sent.emplace_back(frame, frame + length);
        return 1;
    }
    void changeIp() override { ++m_changeIpCalls; }

    void GetMacAddress(_MAC_ADDR_TAG* mac) override { *mac = m_macAddress; }
    int GetNICType() override { return 99; }
    int ConfigChannel(int, uint8_t, uint32_t, uint16_t, CDeviceRegisterAccess*) override {
        return 0;
    }
    int StartGrab(int, uint16_t) override { return 0; }
    int StopGrab(int, uint16_t) override { return 0; }
    int GetImageInfo(int, short, uint32_t, void*, int) override { return 0; }
    int GetStats(int, short, void*) override { return 0; }
    int UnlockImage(int) override { return 0; }
    int AllocateMemory(int, int, int, uint32_t) override { return 0; }
    void FreeMemory() override {}
    uint64_t GetMemoryAllocation() override { return 0; }
    void SetMemoryAllocation(uint64_t) override {}
    void RaiseParallelBit(int) override {}
    void LowerParallelBit(int) override {}
    void ToggleParallelBit(int) override {}
    int AnnounceBuffer(void*, uint32_t, void*, uintptr_t*) override { return -6; }
    int RevokeBuffer(uintptr_t, void**, void**) override { return -6; }
    int AllocAndAnnounceBuffer(uint32_t, void*, void**, uintptr_t*) override { return -6; }
    int QueueBuffer(uintptr_t) override { return -6; }
    int FlushQueue(int) override { return -6; }
    int GetStatus(int, void*, uint32_t*) override { return -6; }
    int GetBufferInfo(uintptr_t, BUF_INFO*, uint32_t*) override { return -6; }
    int StartAcquisition(CImageStream*, uint32_t, uint64_t) override { return -6; }
    int StopAcquisition(uint32_t) override { return -6; }
    int WaitForBuffer(uint32_t, uint32_t, ACQ_INFO*, void**) override { return -6; }
    uint16_t GetNextReqId(uint32_t) override { return 0; }

private:
    mutable std::mutex m_sentLock;
    std::vector<std::vector<uint8_t>> m_sent;
    std::atomic<int> m_changeIpCalls{0};
};

}  // namespace nictest
