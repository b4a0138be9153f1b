// The register access against a fake camera on loopback (served on its own thread):
// chunking, counts on failure, control privilege, the heartbeat period and thread, local
// ports of several devices, and what the destructor gives back.
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "platform/Clock.h"
#include "portix/errors/ErrorReporter.h"
#include "portix/protocol/DeviceRegisterAccess.h"
#include "portix/system/TLC.h"
#include "tests/portix/protocol/register_access_fake_camera.h"
#include "tests/support/TestSupport.h"

using namespace gvcptest;

namespace {

constexpr _MAC_ADDR_TAG kMac{{0x00, 0x30, 0x53, 0x0A, 0x0B, 0x0C}};

class RegisterAccessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_nic.IsValid(), 1); }

    std::unique_ptr<CDeviceRegisterAccess> Open() {
        return std::make_unique<CDeviceRegisterAccess>(&m_nic, m_camera.IpNet(), "cam", &kMac,
                                                       m_camera.PortNet());
    }
    std::vector<CFakeCamera::COMMAND> Commands(uint16_t code) {
        std::vector<CFakeCamera::COMMAND> out;
        for (const auto& c : m_camera.Log()) {
            if (c.command == code) {
                out.push_back(c);
            }
        }
        return out;
    }

    CTestSocketManager m_nic;
    CFakeCamera m_camera;
    CTLCOverride m_timeout{TLC_REGISTER_COMM_TIMEOUT, 200};
};

TEST_F(RegisterAccessTest, ConstructionClaimsControlAndReadsTheCameraSettings) {
    auto access = Open();
    EXPECT_EQ(access->IsValid(), 1);
    EXPECT_EQ(access->GetClaimedPrivilege(), 1);
    EXPECT_EQ(m_camera.Register(gvcp::bootstrap::CCP), gvcp::CCP_CONTROL);
    EXPECT_EQ(access->GetHeartBeatPeriod(), 700u) << "3000 / 3 - 3000 / 10";
    EXPECT_EQ(access->GetGvcpCapability(), 7u);
    EXPECT_EQ(access->GetDeviceMode(), 0x80000000u);
    EXPECT_GE(access->GetLocalPort(), 50000);
    EXPECT_LT(access->GetLocalPort(), 60000);
    for (const auto& c : m_camera.Log()) {
        EXPECT_EQ(c.sourcePort, access->GetLocalPort());
    }
    access.reset();
    EXPECT_EQ(m_camera.Register(gvcp::bootstrap::CCP), 0u) << "privilege given back";
}

TEST_F(RegisterAccessTest, RefusedControlFallsBackToSwitchoverAndIsNotGivenBackIfNeverHeld) {
    m_camera.RefuseCcp(gvcp::CCP_CONTROL);
    {
        auto access = Open();
        EXPECT_EQ(access->IsValid(), 1);
        EXPECT_EQ(access->GetClaimedPrivilege(), 2);
        EXPECT_EQ(m_camera.Register(gvcp::bootstrap::CCP), gvcp::CCP_SWITCHOVER_ENABLE);
    }
    m_camera.RefuseCcp(gvcp::CCP_SWITCHOVER_ENABLE);
    m_camera.SetRegister(gvcp::bootstrap::CCP, 0x2);  // someone else's control
    m_camera.ClearLog();
    {
        auto access = Open();
        EXPECT_EQ(access->IsValid(), 1);
        EXPECT_EQ(access->GetClaimedPrivilege(), 0);
    }
    const auto writes = Commands(gvcp::GVCP_WRITEREG_CMD);
    ASSERT_EQ(writes.size(), 2u) << "control, switchover, and no release";
    EXPECT_EQ(m_camera.Register(gvcp::bootstrap::CCP), 0x2u);
}

TEST_F(RegisterAccessTest, HeartbeatTimeoutsOutsideTheSaneRangeKeepTheDefaultPeriod) {
    struct CASE {
        uint32_t timeout;
        bool readable;
        uint32_t period;
    };
    for (const CASE& c : {CASE{3000, true, 700}, CASE{200, true, 46}, CASE{10000, true, 2333},
                          CASE{199, true, 2000}, CASE{10001, true, 2000}, CASE{0, true, 2000},
                          CASE{0xFFFFFFFF, true, 2000}, CASE{3000, false, 2000}}) {
        SCOPED_TRACE(c.timeout);
        if (c.readable) {
            m_camera.SetRegister(gvcp::bootstrap::HEARTBEAT_TIMEOUT, c.timeout);
        } else {
            m_camera.RemoveRegister(gvcp::bootstrap::HEARTBEAT_TIMEOUT);
        }
        auto access = Open();
        EXPECT_EQ(access->GetHeartBeatPeriod(), c.period);
    }
}

TEST_F(RegisterAccessTest, RegisterReadsAndWritesAreChunked) {
    auto access = Open();
    for (uint32_t i = 0; i < 200; ++i) {
        m_camera.SetRegister(0x10000 + 4 * i, i * 3);
    }
    m_camera.ClearLog();
    std::vector<uint32_t> addresses(121);
    for (uint32_t i = 0; i < addresses.size(); ++i) {
        addresses[i] = 0x10000 + 4 * i;
    }
    std::vector<uint32_t> values(121);
    uint32_t count = 121;
    EXPECT_EQ(access->ReadRegisters(values.data(), addresses.data(), &count), 0);
    EXPECT_EQ(count, 121u);
    EXPECT_EQ(ntohl(values[120]), 360u);
    auto reads = Commands(gvcp::GVCP_READREG_CMD);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].length, 480);
    EXPECT_EQ(reads[1].length, 4);
    EXPECT_NE(reads[0].reqId, reads[1].reqId);

    m_camera.ClearLog();
    std::vector<uint32_t> writeAddresses(68);
    std::vector<uint32_t> writeValues(68);
    for (uint32_t i = 0; i < 68; ++i) {
        writeAddresses[i] = 0x20000 + 4 * i;
        writeValues[i] = htonl(i + 1000);
    }
    count = 68;
    EXPECT_EQ(access->WriteRegisters(writeValues.data(), writeAddresses.data(), &count), 0);
    EXPECT_EQ(count, 68u) << "sum of acknowledged indexes";
    auto writes = Commands(gvcp::GVCP_WRITEREG_CMD);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].length, 480);
    EXPECT_EQ(writes[1].length, 64);
    EXPECT_EQ(m_camera.Register(0x20000 + 4 * 67), 1067u);
    EXPECT_GE(access->GetQueueItr(), 4u);
}

TEST_F(RegisterAccessTest, ACountBelowOneIsRefusedWithoutTraffic) {
    auto access = Open();
    m_camera.ClearLog();
    uint32_t value = 0;
    const uint32_t address = 0x0A00;
    uint32_t count = 0;
    GetErrorReporter().ClearAllErrors();
    EXPECT_EQ(access->ReadRegisters(&value, &address, &count), 0x0280);
    EXPECT_EQ(GetErrorReporter().GetLastCode(), 0x80020280u);
    EXPECT_EQ(access->WriteRegisters(&value, &address, &count), 0x0280);
    EXPECT_EQ(access->ReadMem(&value, 0x200, &count), 0);
    EXPECT_EQ(access->WriteMem(&value, 0x200, &count), 0);
    EXPECT_EQ(count, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(m_camera.Log().empty());
}

TEST_F(RegisterAccessTest, AFailingChunkEndsTheOperationAndIsReported) {
    auto access = Open();
    std::vector<uint32_t> addresses(130, 0x30000);
    addresses[125] = 0x0FFC;  // not present: invalid address in the second chunk
    std::vector<uint32_t> values(130);
    m_camera.SetRegister(0x30000, 1);
    uint32_t count = 130;
    GetErrorReporter().ClearAllErrors();
    EXPECT_EQ(access->ReadRegisters(values.data(), addresses.data(), &count), 0x0380);
    EXPECT_EQ(count, 120u);
    error_reportTAG report{};
    ASSERT_TRUE(GetErrorReporter().PopErrorReport(report));
    EXPECT_STREQ(report.object, "cam");
    EXPECT_STREQ(report.function, "CDeviceRegisterAccess::ReadRegisters");
    EXPECT_EQ(report.code, 0x800F0380u);
}

TEST_F(RegisterAccessTest, MemoryIsMovedIn528ByteChunks) {
    auto access = Open();
    m_camera.ClearLog();
    const uint32_t units = 1320;
    std::vector<uint8_t> data(4 * units);
    std::iota(data.begin(), data.end(), 0);
    uint32_t count = units;
    EXPECT_EQ(access->WriteMem(data.data(), CFakeCamera::kMemoryBase, &count), 0);
    EXPECT_EQ(count, units);
    const auto writes = Commands(gvcp::GVCP_WRITEMEM_CMD);
    ASSERT_EQ(writes.size(), 10u);
    for (const auto& w : writes) {
        EXPECT_EQ(w.length, 4 + 528);
    }
    EXPECT_EQ(m_camera.Memory(CFakeCamera::kMemoryBase, data.size()), data);

    m_camera.ClearLog();
    std::vector<uint8_t> back(4 * 300 + 4, 0xEE);
    count = 300;
    EXPECT_EQ(access->ReadMem(back.data(), CFakeCamera::kMemoryBase, &count), 0);
    EXPECT_EQ(count, 300u);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 1200, data.begin()));
    EXPECT_EQ(back[1200], 0xEE);
    const auto reads = Commands(gvcp::GVCP_READMEM_CMD);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(wire::LoadBE32(reads[2].payload.data()), CFakeCamera::kMemoryBase + 2 * 528);
    EXPECT_EQ(wire::LoadBE32(reads[2].payload.data() + 4), 144u);
}

TEST_F(RegisterAccessTest, AWriteProtectedRangeReportsTheUnitsTaken) {
    auto access = Open();
    // The camera takes the first chunk and 10 units of the second.
    m_camera.ProtectFrom(CFakeCamera::kMemoryBase + 528 + 40);
    std::vector<uint8_t> data(4 * 300, 0x5A);
    uint32_t count = 300;
    EXPECT_EQ(access->WriteMem(data.data(), CFakeCamera::kMemoryBase, &count), 0x0480);
    EXPECT_EQ(count, 132u + 10u);
}

TEST_F(RegisterAccessTest, ADeadCameraCostsRetriesTimesTimeout) {
    auto access = Open();
    m_camera.SetSilent(true);
    CTLCOverride timeout(TLC_REGISTER_COMM_TIMEOUT, 50);
    const auto start = std::chrono::steady_clock::now();
    uint32_t value = 0;
    const uint32_t address = 0x0A00;
    uint32_t count = 1;
    EXPECT_EQ(access->ReadRegisters(&value, &address, &count), 0x0B80);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_GE(ms, 140);
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(count, 0u);
}

TEST_F(RegisterAccessTest, TwoDevicesNeverShareALocalPort) {
    // The same seed for both: the second must step past the first one's port.
    platform::CManualClock clock;
    platform::CScopedClock useClock(clock);
    CFakeCamera second;
    auto a = Open();
    CDeviceRegisterAccess b(&m_nic, second.IpNet(), "cam2", &kMac, second.PortNet());
    ASSERT_EQ(a->IsValid(), 1);
    ASSERT_EQ(b.IsValid(), 1);
    EXPECT_NE(a->GetLocalPort(), b.GetLocalPort());
    EXPECT_NE(a->GetSocket(), b.GetSocket());
    EXPECT_EQ(second.Register(gvcp::bootstrap::CCP), gvcp::CCP_CONTROL);
    EXPECT_EQ(m_camera.Register(gvcp::bootstrap::CCP), gvcp::CCP_CONTROL);
}

TEST_F(RegisterAccessTest, TheHeartbeatReadsPrivilegeUntilTheObjectGoes) {
    m_camera.SetRegister(gvcp::bootstrap::HEARTBEAT_TIMEOUT, 300);  // period 70 ms
    auto access = Open();
    EXPECT_EQ(access->GetHeartBeatPeriod(), 70u);
    m_camera.ClearLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(Commands(gvcp::GVCP_READREG_CMD).empty()) << "created suspended";
    access->GetHbThread()->Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto beats = Commands(gvcp::GVCP_READREG_CMD);
    EXPECT_GE(beats.size(), 3u);
    for (const auto& beat : beats) {
        EXPECT_EQ(wire::LoadBE32(beat.payload.data()), gvcp::bootstrap::CCP);
    }
    const auto start = std::chrono::steady_clock::now();
    access.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
        << "the semaphore wakes the thread at once";
    m_camera.ClearLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(m_camera.Log().empty());
}

TEST_F(RegisterAccessTest, TransactionsFromManyThreadsKeepTheirAnswersApart) {
    auto access = Open();
    for (uint32_t i = 0; i < 8; ++i) {
        m_camera.SetRegister(0x40000 + 4 * i, 0x100 + i);
    }
    access->GetHbThread()->Resume();
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (uint32_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            CTLCOverride timeout(TLC_REGISTER_COMM_TIMEOUT, 500);
            for (int i = 0; i < 50; ++i) {
                const uint32_t address = 0x40000 + 4 * t;
                uint32_t value = 0;
                uint32_t count = 1;
                if (access->ReadRegisters(&value, &address, &count) != 0 ||
                    ntohl(value) != 0x100 + t) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

namespace {

// A camera that stops answering its heartbeat for a whole heartbeat timeout is lost: later
// transactions fail at once, and closing it writes nothing more to it.
TEST_F(RegisterAccessTest, ASilentHeartbeatMarksTheCameraLost) {
    CTLCOverride timeout(TLC_REGISTER_COMM_TIMEOUT, 20);
    m_camera.SetRegister(gvcp::bootstrap::HEARTBEAT_TIMEOUT, 300);  // period 70 ms
    auto access = Open();
    access->GetHbThread()->Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(access->IsLost()) << "an answering camera is not lost";
    m_camera.SetSilent(true);
    for (int i = 0; i < 300 && !access->IsLost(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(access->IsLost());
    EXPECT_EQ(Portix_GetLastError(), ERR_LOST_HEARTBEAT);
    m_camera.ClearLog();
    uint32_t value = 0;
    const uint32_t address = 0x0A00;
    uint32_t count = 1;
    EXPECT_EQ(access->ReadRegisters(&value, &address, &count), 0x0B80);
    access.reset();
    EXPECT_TRUE(m_camera.Log().empty()) << "no traffic to a lost camera, not even on close";
}

}  // namespace
