// The socket manager on the loopback adapter: slots, datagram lengths, waiting for data,
// echoes of our own traffic, adapter naming and the stream operations it does not offer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "platform/Adapters.h"
#include "platform/Clock.h"
#include "portix/errors/ErrorReporter.h"
#include "portix/system/TLC.h"
#include "tests/portix/protocol/gvcp_loopback.h"
#include "tests/support/TestSupport.h"

using namespace gvcptest;

namespace {

class SocketManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_nic.IsValid(), 1) << "no IPv4 address on the loopback adapter";
        m_slot = OpenFreeSlot(m_nic, &m_port);
    }

    CTestSocketManager m_nic;
    uint8_t m_slot = CNICManager::kInvalidSlot;
    uint16_t m_port = 0;
    CTLCOverride m_timeout{TLC_REGISTER_COMM_TIMEOUT, 40};
};

TEST_F(SocketManagerTest, FindsTheLoopbackAdapterByDescription) {
    EXPECT_EQ(m_nic.GetHostIP(), htonl(kHostIp));
    EXPECT_EQ(m_nic.AdapterName(), "lo");
    EXPECT_EQ(m_nic.IPBroadcastAddress(), htonl(0x7FFFFFFF));
    EXPECT_EQ(m_nic.GetNICType(), 3);
}

TEST_F(SocketManagerTest, OpeningAnOpenPortGivesTheSameSlot) {
    EXPECT_EQ(m_nic.OpenSS(htons(m_port), 0), m_slot);
    EXPECT_EQ(m_nic.OpenSS(0, 0), CNICManager::kInvalidSlot);
    uint16_t otherPort = 0;
    const uint8_t other = OpenFreeSlot(m_nic, &otherPort);
    EXPECT_NE(other, m_slot);
    m_nic.CloseSS(other);
}

TEST_F(SocketManagerTest, DatagramsTravelBothWaysWithSourceAndLength) {
    CPeer peer;
    const std::vector<uint8_t> request{1, 2, 3, 4, 5};
    ASSERT_EQ(m_nic.SendSS(m_slot, request.data(), request.size(), peer.IpNet(), peer.PortNet(),
                           m_nic.ArpLookForIP(peer.IpNet())),
              5);
    const auto got = peer.Drain(500);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], request);

    peer.SendTo(m_port, {9, 8, 7});
    ASSERT_EQ(m_nic.IsDataAvailable(m_slot, 40), 1);
    uint8_t buffer[16] = {};
    int32_t length = sizeof(buffer);
    uint32_t ip = 0;
    uint16_t port = 0;
    EXPECT_EQ(m_nic.RecvSS(m_slot, buffer, &length, &ip, &port, nullptr), 3);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(ip, peer.IpNet());
    EXPECT_EQ(port, peer.PortNet());
    EXPECT_EQ(buffer[0], 9);
}

TEST_F(SocketManagerTest, ALongDatagramIsCutToTheBufferAndReportedAsCopied) {
    CPeer peer;
    std::vector<uint8_t> datagram(600);
    for (size_t i = 0; i < datagram.size(); ++i) {
        datagram[i] = static_cast<uint8_t>(i);
    }
    peer.SendTo(m_port, datagram);
    std::vector<uint8_t> buffer(548 + 16, 0xEE);
    int32_t length = 548;
    EXPECT_EQ(m_nic.RecvSS(m_slot, buffer.data(), &length, nullptr, nullptr, nullptr), 548);
    EXPECT_EQ(length, 548);
    EXPECT_EQ(buffer[547], static_cast<uint8_t>(547));
    EXPECT_EQ(buffer[548], 0xEE) << "wrote past the caller's buffer";
}

TEST_F(SocketManagerTest, EchoesFromTheHostsOwnAddressAreDrained) {
    CPeer own(kHostIp);  // sends from 127.0.0.1, our own address
    CPeer peer;
    own.SendTo(m_port, {1});
    own.SendTo(m_port, {2});
    EXPECT_EQ(m_nic.IsDataAvailable(m_slot, 40), 0);
    own.SendTo(m_port, {3});
    peer.SendTo(m_port, {4});
    ASSERT_EQ(m_nic.IsDataAvailable(m_slot, 40), 1);
    uint8_t byte = 0;
    int32_t length = 1;
    EXPECT_EQ(m_nic.RecvSS(m_slot, &byte, &length, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(byte, 4);
}

TEST_F(SocketManagerTest, WaitingEndsAfterTheCommunicationTimeout) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_nic.IsDataAvailable(m_slot, 120), 0);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    EXPECT_GE(waited, 110);
    EXPECT_LT(waited, 1000);
    int32_t length = 4;
    uint8_t buffer[4];
    EXPECT_EQ(m_nic.RecvSS(m_slot, buffer, &length, nullptr, nullptr, nullptr), 0);
}

TEST_F(SocketManagerTest, SlotIndexesAreCheckedBeforeUse) {
    const uint8_t byte = 0;
    uint8_t buffer[4];
    int32_t length = sizeof(buffer);
    m_nic.CloseSS(m_slot);
    for (const uint8_t slot : {m_slot, uint8_t{63}, uint8_t{64}, uint8_t{255}}) {
        SCOPED_TRACE(int{slot});
        GetErrorReporter().ClearAllErrors();
        EXPECT_EQ(m_nic.SendSS(slot, &byte, 1, htonl(kDeviceIp), htons(3956), nullptr), -1);
        error_reportTAG report{};
        ASSERT_TRUE(GetErrorReporter().PopErrorReport(report));
        EXPECT_STREQ(report.function, "CSocketManager::SendSS");
        EXPECT_EQ(report.code, ERR_SOCKET_OPEN);
        EXPECT_EQ(m_nic.IsDataAvailable(slot, 40), 0);
        EXPECT_EQ(m_nic.RecvSS(slot, buffer, &length, nullptr, nullptr, nullptr), 0);
        m_nic.CloseSS(slot);  // harmless
    }
}

TEST_F(SocketManagerTest, AdapterListAndNamesComeFromTheProvider) {
    platform::ADAPTER_INFO eth;
    eth.name = "eth7";
    eth.description = "Camera port";
    eth.ip = htonl(0xC0A80A01);
    eth.netmask = htonl(0xFFFFFF00);
    platform::ADAPTER_INFO down = eth;
    down.name = "eth8";
    down.description = "no address";
    down.ip = 0;
    platform::CFakeAdapterProvider provider({eth, down});
    platform::SetAdapterProvider(&provider);
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(CSocketManager::GetAdaptersList(names), 1);
    EXPECT_EQ(names, std::vector<std::string>{"Socket\\Camera port"});
    {
        CTestSocketManager byDescription("Socket\\Camera port");
        EXPECT_EQ(byDescription.IsValid(), 1);
        EXPECT_EQ(byDescription.GetHostIP(), eth.ip);
        EXPECT_EQ(byDescription.IPBroadcastAddress(), htonl(0xC0A80AFF));
        EXPECT_EQ(byDescription.AdapterName(), "eth7");
    }
    platform::SetAdapterProvider(nullptr);
}

TEST(SocketManagerStreamOps, TheClassesOwnStreamOperationsFailWithATrace) {
    testsupport::CTraceCapture trace;
    CTestSocketManager nic;
    unsigned id = 0;
    void* buffer = nullptr;
    EXPECT_EQ(nic.AnnounceBuffer(nullptr, 16u, nullptr, &id), -6);
    EXPECT_EQ(nic.RevokeBuffer(0u, &buffer, &buffer), -6);
    EXPECT_EQ(nic.AllocAndAnnounceBuffer(16u, nullptr, &buffer, &id), -6);
    EXPECT_EQ(nic.QueueBuffer(0u), -6);
    EXPECT_EQ(nic.GetStatus(0u, nullptr, &id), -6);
    EXPECT_EQ(nic.GetBufferInfo(0u, nullptr, &id), -6);
    EXPECT_EQ(nic.FlushQueue(0), -6);
    EXPECT_EQ(nic.StartAcquisition(nullptr, 0, 0), -6);
    EXPECT_EQ(nic.StopAcquisition(0), -6);
    EXPECT_EQ(nic.WaitForBuffer(0, 0, nullptr, nullptr), -6);
    EXPECT_TRUE(trace.Contains("(CSocketManager::AnnounceBuffer)"));
    EXPECT_TRUE(trace.Contains("CVXPORTIX: GC_ERR_ERROR at "));
    EXPECT_EQ(trace.Lines().size(), 10u);
}

TEST(SocketManagerImages, LockingWrapsAndRefusesALockedImage) {
    CTestSocketManager nic;
    int index = 5;
    EXPECT_EQ(nic.LockImage(&index), 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(nic.GetLastImageId(), 1);
    EXPECT_EQ(nic.LockImage(&index), 0);
    EXPECT_EQ(nic.UnlockImage(0), 1);
    EXPECT_EQ(nic.LockImage(&index), 1);
    int id = 0;
    EXPECT_EQ(nic.GetNextImage(&id, nullptr), 0);
}

TEST(SocketManagerName, AnUnknownAdapterLeavesTheManagerInvalid) {
    platform::CFakeAdapterProvider provider;
    platform::SetAdapterProvider(&provider);
    platform::CManualClock clock;
    platform::CScopedClock useClock(clock);
    GetErrorReporter().ClearAllErrors();
    CTestSocketManager nic("Socket\\nothing");
    EXPECT_EQ(nic.IsValid(), 0);
    EXPECT_EQ(GetErrorReporter().GetLastCode(), ERR_SOCKET_OPEN);
    EXPECT_EQ(clock.GetTickCount(), 1000u + 7 * 500u) << "eight tries, 500 ms apart";
    platform::SetAdapterProvider(nullptr);
}

}  // namespace
