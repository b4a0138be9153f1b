// End to end: the socket manager, the GVCP commands and the register access in one private
// network namespace, the virtual camera program in another, joined by veth. Every test's
// traffic is captured on the camera side and must decode cleanly with tshark.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "portix/protocol/DeviceRegisterAccess.h"
#include "portix/system/TLC.h"
#include "tests/portix/protocol/gvcp_loopback.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VcamSession.h"

using namespace testsupport;

namespace {

constexpr _MAC_ADDR_TAG kNoMac{};

class VcamTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        m_session.Start("gvcp.pcap");
        if (HasFatalFailure()) {
            return;
        }
        m_nic = std::make_unique<gvcptest::CTestSocketManager>(m_session.HostBusName().c_str());
        ASSERT_EQ(m_nic->IsValid(), 1);
        m_cameraIp = htonl(CVethLink::kCameraIp);
    }

    void TearDown() override {
        m_nic.reset();
        m_session.Finish();
    }

    std::unique_ptr<CDeviceRegisterAccess> Open() {
        return std::make_unique<CDeviceRegisterAccess>(m_nic.get(), m_cameraIp, "vcam", &kNoMac);
    }

    CVcamSession m_session;
    std::unique_ptr<gvcptest::CTestSocketManager> m_nic;
    uint32_t m_cameraIp = 0;
};

TEST_F(VcamTest, DiscoveryBroadcastFindsTheCamera) {
    const uint8_t slot = m_nic->OpenSS(htons(4212), 0);
    ASSERT_NE(slot, CNICManager::kInvalidSlot);
    CDiscovery discovery(m_nic.get(), slot, 0, 0);
    m_nic->CloseSS(slot);
    ASSERT_EQ(discovery.GetCount(), 1u);
    ASSERT_EQ(discovery.GetAcks().size(), 1u);
    EXPECT_EQ(discovery.GetAcks()[0].currentIp.Get(), CVethLink::kCameraIp);
    EXPECT_EQ(discovery.GetIPs()[0], m_cameraIp);
    EXPECT_FALSE(gvcp::GetText(discovery.GetAcks()[0].modelName, 32).empty());
}

TEST_F(VcamTest, RegistersAndMemoryAreReadAndWrittenInChunks) {
    auto access = Open();
    ASSERT_EQ(access->IsValid(), 1);
    EXPECT_EQ(access->GetClaimedPrivilege(), 1);
    EXPECT_EQ(access->GetHeartBeatPeriod(), 700u);

    // 121 registers: two READREGs.
    std::vector<uint32_t> addresses(121, gvcp::bootstrap::HEARTBEAT_TIMEOUT);
    std::vector<uint32_t> values(121);
    uint32_t count = 121;
    ASSERT_EQ(access->ReadRegisters(values.data(), addresses.data(), &count), 0);
    EXPECT_EQ(count, 121u);
    EXPECT_EQ(ntohl(values[120]), 3000u);

    // 68 writes: two WRITEREGs; the last value stays.
    std::vector<uint32_t> writeAddresses(68, gvcp::bootstrap::SCPD(0));
    std::vector<uint32_t> writeValues(68);
    for (uint32_t i = 0; i < 68; ++i) {
        writeValues[i] = htonl(100 + i);
    }
    count = 68;
    ASSERT_EQ(access->WriteRegisters(writeValues.data(), writeAddresses.data(), &count), 0);
    EXPECT_EQ(count, 68u);
    uint32_t delay = 0;
    count = 1;
    const uint32_t scpd = gvcp::bootstrap::SCPD(0);
    ASSERT_EQ(access->ReadRegisters(&delay, &scpd, &count), 0);
    EXPECT_EQ(ntohl(delay), 167u);

    // The description file, named by the first URL, over many READMEMs.
    char url[gvcp::bootstrap::kUrlSize + 4] = {};
    count = gvcp::bootstrap::kUrlSize / 4;
    ASSERT_EQ(access->ReadMem(url, gvcp::bootstrap::FIRST_URL, &count), 0);
    EXPECT_EQ(count, gvcp::bootstrap::kUrlSize / 4);
    unsigned long fileAddress = 0;
    unsigned long fileSize = 0;
    char fileName[128] = {};
    ASSERT_EQ(std::sscanf(url, "Local:%127[^;];%lx;%lx", fileName, &fileAddress, &fileSize), 3)
        << url;
    ASSERT_GT(fileSize, 528u);
    std::vector<char> file((fileSize + 3) / 4 * 4 + 1, 0);
    count = static_cast<uint32_t>((fileSize + 3) / 4);
    ASSERT_EQ(access->ReadMem(file.data(), static_cast<uint32_t>(fileAddress), &count), 0);
    EXPECT_EQ(count, (fileSize + 3) / 4);
    EXPECT_NE(std::string(file.data(), fileSize).find("RegisterDescription"), std::string::npos);

    // The user-defined name is writable memory.
    const char name[16] = "gvcp e2e";
    count = 4;
    ASSERT_EQ(access->WriteMem(name, gvcp::bootstrap::USER_DEFINED_NAME, &count), 0);
    EXPECT_EQ(count, 4u);
    char back[16] = {};
    count = 4;
    ASSERT_EQ(access->ReadMem(back, gvcp::bootstrap::USER_DEFINED_NAME, &count), 0);
    EXPECT_STREQ(back, "gvcp e2e");
}

TEST_F(VcamTest, FailuresComeBackAsSpecifiedStatuses) {
    auto access = Open();
    ASSERT_EQ(access->IsValid(), 1);
    uint32_t value = 0;
    uint32_t count = 1;
    const uint32_t version = gvcp::bootstrap::VERSION;
    const uint32_t one = htonl(1);
    // Writing a read-only register: the camera's status passes through.
    const uint16_t writeStatus = access->WriteRegisters(&one, &version, &count);
    EXPECT_EQ(writeStatus, gvcp::HeldStatus(gvcp::GEV_STATUS_WRITE_PROTECT));
    EXPECT_EQ(count, 0u);
    // An unaligned address never leaves the host.
    count = 1;
    EXPECT_EQ(access->ReadMem(&value, 0x0202, &count), 0x0580);
    // A camera that does not exist: no message after the retries.
    CTLCOverride timeout(TLC_REGISTER_COMM_TIMEOUT, 60);
    CDeviceRegisterAccess nobody(m_nic.get(), htonl(CVethLink::kCameraIp + 7), "nobody", &kNoMac);
    EXPECT_EQ(nobody.GetClaimedPrivilege(), 0);
    count = 1;
    EXPECT_EQ(nobody.ReadRegisters(&value, &version, &count), 0x0B80);
}

TEST_F(VcamTest, AFrozenCameraIsRetriedUntilItAnswers) {
    auto access = Open();
    ASSERT_EQ(access->IsValid(), 1);
    CTraceCapture trace;
    CTLCOverride timeout(TLC_REGISTER_COMM_TIMEOUT, 100);
    CTLCOverride retries(TLC_REGISTER_NUM_OF_RETRIES, 6);
    ASSERT_TRUE(m_session.Camera().Signal(SIGSTOP));
    std::thread thaw([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        m_session.Camera().Signal(SIGCONT);
    });
    uint32_t value = 0;
    uint32_t count = 1;
    const uint32_t address = gvcp::bootstrap::HEARTBEAT_TIMEOUT;
    const uint16_t status = access->ReadRegisters(&value, &address, &count);
    thaw.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ntohl(value), 3000u);
    EXPECT_TRUE(trace.Contains("CVXPORTIXTO: No answer for read reg attempt 0\n"));
    EXPECT_FALSE(trace.Contains("attempt 5"));
}

TEST_F(VcamTest, PrivilegeIsKeptByTheHeartbeatAndLostWhenItStops) {
    {
        // Shorten the camera's heartbeat timeout for the next owner.
        auto setup = Open();
        uint32_t count = 1;
        const uint32_t address = gvcp::bootstrap::HEARTBEAT_TIMEOUT;
        const uint32_t timeout = htonl(600);
        ASSERT_EQ(setup->WriteRegisters(&timeout, &address, &count), 0);
    }
    auto owner = Open();
    ASSERT_EQ(owner->GetClaimedPrivilege(), 1);
    EXPECT_EQ(owner->GetHeartBeatPeriod(), 140u) << "600 / 3 - 600 / 10";
    owner->GetHbThread()->Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    {
        auto rival = Open();
        EXPECT_EQ(rival->GetClaimedPrivilege(), 2) << "control still held by the heartbeat";
    }
    // The heartbeat goes quiet: after its next beat it waits far longer than the timeout.
    owner->SetHeartBeatTO(60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    auto successor = Open();
    EXPECT_EQ(successor->GetClaimedPrivilege(), 1) << "the camera dropped the silent owner";
    EXPECT_EQ(owner->WriteCCP(gvcp::CCP_CONTROL), gvcp::HeldStatus(gvcp::GEV_STATUS_ACCESS_DENIED))
        << "the old owner no longer holds control";
}

}  // namespace
