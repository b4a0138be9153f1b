// The adapter-manager base apart from the datagram path: the order of the virtual
// operations, reference counting, registration tables, addresses and timing helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "nicmanager_fake.h"
#include "platform/Clock.h"

namespace {

using namespace nictest;

CFakeNICManager MakeHost() {
    return {Ip(169, 254, 99, 99), Ip(255, 255, 0, 0), Mac(0x01)};
}

#if defined(__x86_64__) && defined(__GNUC__)
// Itanium C++ ABI: a pointer to a virtual member function holds 1 + its byte offset in
// the vtable. The subclasses and the driver-facing code depend on this order.
template <class F>
ptrdiff_t VtableIndex(F function) {
    struct {
        ptrdiff_t pointer;
        ptrdiff_t adjustment;
    } raw;
    static_assert(sizeof(function) == sizeof(raw));
    std::memcpy(&raw, &function, sizeof raw);
    return (raw.pointer - 1) / static_cast<ptrdiff_t>(sizeof(void*));
}

TEST(NICManagerLayout, VirtualOperationsKeepTheirOrder) {
    using M = CNICManager;
    const ptrdiff_t before[] = {
        VtableIndex(&M::OpenSS),
        VtableIndex(&M::SendSS),
        VtableIndex(&M::RecvSS),
        VtableIndex(&M::RecvSSMessage),
        VtableIndex(&M::IsDataAvailable),
        VtableIndex(&M::IPBroadcastAddress),
        VtableIndex(&M::ArpLookForIP),
        VtableIndex(&M::IsLinkUp),
        VtableIndex(&M::ForceNicInit),
        VtableIndex(&M::StillEstablishingLinkTime),
        VtableIndex(&M::CloseSS),
        VtableIndex(&M::GetMacAddress),
        VtableIndex(&M::GetNICType),
        VtableIndex(&M::ConfigChannel),
        VtableIndex(&M::StartGrab),
        VtableIndex(&M::StopGrab),
        VtableIndex(&M::GetImageInfo),
        VtableIndex(&M::GetStats),
        VtableIndex(&M::UnlockImage),
        VtableIndex(&M::AllocateMemory),
        VtableIndex(&M::FreeMemory),
        VtableIndex(&M::GetMemoryAllocation),
        VtableIndex(&M::SetMemoryAllocation),
        VtableIndex(&M::RaiseParallelBit),
        VtableIndex(&M::LowerParallelBit),
        VtableIndex(&M::ToggleParallelBit),
        VtableIndex(&M::AnnounceBuffer),
        VtableIndex(&M::RevokeBuffer),
        VtableIndex(&M::AllocAndAnnounceBuffer),
        VtableIndex(&M::QueueBuffer),
        VtableIndex(&M::FlushQueue),
        VtableIndex(&M::GetStatus),
        VtableIndex(&M::GetBufferInfo),
        VtableIndex(&M::StartAcquisition),
        VtableIndex(&M::StopAcquisition),
        VtableIndex(&M::WaitForBuffer),
    };
    for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(std::size(before)); ++i) {
        EXPECT_EQ(before[i], i);
    }
    // Slot 36, the destructor, takes two entries in this ABI (complete and deleting).
    const ptrdiff_t after[] = {VtableIndex(&M::ParseMACLayer), VtableIndex(&M::GetIPAddress),
                               VtableIndex(&M::changeIp),      VtableIndex(&M::Release),
                               VtableIndex(&M::SendRawPacket), VtableIndex(&M::GetNextReqId)};
    for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(std::size(after)); ++i) {
        EXPECT_EQ(after[i], 38 + i);
    }
}
#endif

TEST(NICManagerBase, BroadcastAddressIsHostOrNotNetmask) {
    CFakeNICManager host = MakeHost();
    EXPECT_EQ(host.IPBroadcastAddress(), Ip(169, 254, 255, 255));
    CFakeNICManager classC{Ip(192, 168, 7, 33), Ip(255, 255, 255, 0), Mac(2)};
    EXPECT_EQ(classC.IPBroadcastAddress(), Ip(192, 168, 7, 255));
}

class CCountedManager : public CFakeNICManager {
public:
    explicit CCountedManager(int& destroyed)
        : CFakeNICManager(Ip(10, 0, 0, 1), Ip(255, 0, 0, 0), Mac(1)), m_destroyed(destroyed) {}
    ~CCountedManager() override { ++m_destroyed; }

private:
    int& m_destroyed;
};

TEST(NICManagerBase, TheLastReleaseDestroysTheManager) {
    int destroyed = 0;
    CNICManager* manager = new CCountedManager(destroyed);
    EXPECT_EQ(manager->AddRef(), 2u);
    EXPECT_EQ(manager->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(manager->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(NICManagerBase, CallbackTableHolds512AndReusesNullEntries) {
    CFakeNICManager host = MakeHost();
    auto callback = +[](int, void*, void*) {};
    for (int i = 0; i < 511; ++i) {
        ASSERT_EQ(host.RegisterCallback(callback, nullptr, Ip(10, 0, 0, 1), Port(12221)), 1);
    }
    // Withdrawing registers a null callback: it takes the last entry ...
    EXPECT_EQ(host.RegisterCallback(nullptr, nullptr, Ip(10, 0, 0, 1), Port(12221)), 1);
    // ... which the next registration reuses; then the table is full.
    EXPECT_EQ(host.RegisterCallback(callback, nullptr, Ip(10, 0, 0, 2), Port(12222)), 1);
    EXPECT_EQ(host.RegisterCallback(callback, nullptr, Ip(10, 0, 0, 3), Port(12223)), 0);
    EXPECT_EQ(host.RegisterCallback(nullptr, nullptr, Ip(10, 0, 0, 3), Port(12223)), 0);
}

TEST(NICManagerBase, SemaphoreTableHolds512) {
    CFakeNICManager host = MakeHost();
    platform::CSemaphore semaphore(0, 256);
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(host.RegisterSemaphore(&semaphore, Ip(10, 0, 0, 1), Port(12221)), 1);
    }
    EXPECT_EQ(host.RegisterSemaphore(&semaphore, Ip(10, 0, 0, 1), Port(12221)), 0);
}

TEST(NICManagerBase, TrayTextNamesTheAdapterAndItsAddress) {
    CFakeNICManager host = MakeHost();
    host.InitTrayIcon("Socket\\eth1", 0xA9FE6363);
    EXPECT_EQ(host.TrayText(), "Socket\\eth1\nIP address:a9fe6363");
}

// A performance counter that moves one tick each time it is read; Sleep is recorded.
class CTickingClock final : public platform::IClock {
public:
    uint32_t GetTickCount() override { return 0; }
    uint64_t QueryPerformanceCounter() override { return ++reads; }
    uint64_t QueryPerformanceFrequency() override { return 1000000; }
    void Sleep(uint32_t milliseconds) override { slept += milliseconds; }
    uint64_t reads = 0;
    uint64_t slept = 0;
};

TEST(NICManagerBase, WaitExactTimeSleepsWholeMillisecondsThenSpinsTheRest) {
    struct CASE {
        int n;
        uint64_t ticksPerUnit;
        uint64_t sleptMs;
        uint64_t spunTicks;
    };
    for (const CASE& c : {CASE{2500, 3, 2, 2499 * 3}, CASE{1000, 1, 0, 999}, CASE{10, 5, 0, 45},
                          CASE{1, 5, 0, 0}, CASE{0, 5, 0, 0}, CASE{-7, 5, 0, 0}}) {
        SCOPED_TRACE(c.n);
        CTickingClock clock;
        platform::CScopedClock installed(clock);
        CFakeNICManager::waitExactTime(c.n, c.ticksPerUnit);
        EXPECT_EQ(clock.slept, c.sleptMs);
        // The first read is the start; the spin ends at the first read that has advanced
        // far enough.
        EXPECT_EQ(clock.reads, c.spunTicks == 0 ? 0 : c.spunTicks + 1);
    }
}

}  // namespace
