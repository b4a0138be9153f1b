// CMPManager over LaneIf and a Lanedrive adapter on the in-memory wire: bus listing, slots
// as driver sockets, the learnt MAC table, the stream's configuration and an acquisition.
#include "portix/managers/MPManager.h"

#include <arpa/inet.h>

#include "portix/errors/Status.h"
#include "tests/lanedrive/LanedriveFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/svpathd/GvspFrames.h"

namespace lanedrivetest {
namespace {

// The size leaves out the Ethernet header: the stream test expects a frame size of 136 + 14 = 150.
constexpr uint32_t kPacketSize = 136;

class CMPManagerTest : public CLanedriveTest {
protected:
    // The base fixture comes first, since the manager looks up its adapter by name while it is
    // constructed. The camera's host MAC and address are then set to this adapter's, so the frames
    // built for the camera are addressed to the interface the manager opened.
    void SetUp() override {
        CLanedriveTest::SetUp();
        m_manager = new CMPManager("Hyperlane I\\Adapter 0");
        m_camera.hostMac = _MAC_ADDR_TAG{{kAdapterMac[0], kAdapterMac[1], kAdapterMac[2],
                                          kAdapterMac[3], kAdapterMac[4], kAdapterMac[5]}};
        m_camera.hostAddress = htonl(CMPManager::kHostAddress);
    }
    // The manager is let go before the base fixture's own teardown, the reverse of the order in
    // SetUp.
    void TearDown() override {
        m_manager->Release();
        CLanedriveTest::TearDown();
    }

    // Returns a fresh copy per call, so a test can spoil one field without changing the next
    // start. The port is turned into host order here, while the camera keeps it in network order.
    CMPManager::STREAM_PARAMETERS Parameters() {
        CMPManager::STREAM_PARAMETERS parameters;
        parameters.cameraMac = m_camera.mac;
        parameters.cameraAddress = m_camera.address;
        parameters.hostPort = ntohs(m_camera.hostPort);
        parameters.channel = 0;
        parameters.packetSize = kPacketSize;
        parameters.imageTimeMs = 10000;
        parameters.resendWindowMs = 200;
        parameters.resendEnable = 1;
        return parameters;
    }

    testsupport::CTempRegistry m_registry;
    // Shared by Parameters and the frames of the buffer test, so the stream and its traffic agree
    // on addresses and port.
    gvspframes::CAMERA m_camera;
    CMPManager* m_manager = nullptr;
};

TEST_F(CMPManagerTest, BusesAreTheAdaptersThatOpen) {
    // The old entry must vanish: the call replaces the contents of the vector instead of appending
    // to them.
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(CMPManager::GetAdaptersList(names), 1);
    EXPECT_EQ(names, std::vector<std::string>{"Hyperlane I\\Adapter 0"});
    nicmodel::CNicModel second(kAdapterMac, size_t{4} << 20);
    ASSERT_EQ(m_driver->AddDevice(second), 1);
    // The result is still 1 with two adapters listed, so it tells success and is not a count.
    EXPECT_EQ(CMPManager::GetAdaptersList(names), 1);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_FALSE(m_driver->Adapter(1)->IsConfigured()) << "listing configures nothing";
    // The second model is a local of this test, so it leaves the driver before it is destroyed.
    m_driver->RemoveDevice(1);
}

TEST_F(CMPManagerTest, TheBusNameNamesTheAdapter) {
    EXPECT_EQ(m_manager->IsValid(), 1);
    EXPECT_TRUE(m_driver->Adapter(0)->IsConfigured());
    EXPECT_EQ(m_model->ReadRegister(0x2808), laneif::kPortixReceiveDescriptors * 16);
    EXPECT_EQ(0, std::memcmp(m_manager->AdapterMac().bytes, kAdapterMac, 6));
    // 0xA9FE6363 is 169.254.99.99. With the upper 16 bits as the network, its broadcast address is
    // 169.254.255.255.
    EXPECT_EQ(m_manager->GetHostIP(), htonl(0xA9FE6363));
    EXPECT_EQ(m_manager->IPBroadcastAddress(), htonl(0xA9FEFFFF));
    EXPECT_EQ(m_manager->GetNICType(), 0);
    EXPECT_EQ(m_manager->SendRawPacket(nullptr, 0), 0);
    // One name lacks the adapter part, one has an index with no adapter behind it, and one has an
    // index that is no number. IsValid reports the failure; such a manager opens no slot but still
    // has to be released.
    for (const char* name : {"Hyperlane", "Hyperlane I\\Adapter 2", "Hyperlane I\\Adapter x"}) {
        CMPManager* other = new CMPManager(name);
        EXPECT_EQ(other->IsValid(), 0) << name;
        EXPECT_EQ(other->OpenSS(htons(4000), 0), CNICManager::kInvalidSlot);
        other->Release();
    }
}

TEST_F(CMPManagerTest, SlotsAreDriverSocketsAndClosedNumbersAreReused) {
    const uint8_t first = m_manager->OpenSS(htons(50000), 0);
    const uint8_t second = m_manager->OpenSS(htons(50001), 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    m_manager->CloseSS(first);
    // Slot 1 is still open, yet the new socket gets the freed number 0 and not 2.
    EXPECT_EQ(m_manager->OpenSS(htons(50002), 0), 0);
    uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(m_manager->SendSS(7, data, 4, kPeerIp, htons(3956), nullptr), -1);
}

TEST_F(CMPManagerTest, DatagramsGoOutAndTheirSendersAreLearnt) {
    const uint8_t slot = m_manager->OpenSS(htons(50000), 0);
    const uint8_t command[8] = {0x42, 1, 0, 2, 0, 0, 0, 9};
    EXPECT_EQ(m_manager->SendSS(slot, command, 8, kPeerIp, htons(3956), nullptr), 8);
    ASSERT_EQ(m_wire.Frames().size(), 1u);
    const Frame sent = m_wire.Frames()[0];
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(sent[i], 0) << "no MAC known yet: zeros";
    }
    // Sending teaches nothing. The table is filled from received datagrams, so the lookup gives
    // null until the peer has been heard.
    EXPECT_EQ(m_manager->ArpLookForIP(kPeerIp), nullptr);

    uint8_t buffer[64];
    int32_t length = sizeof buffer;
    EXPECT_EQ(m_manager->RecvSS(slot, buffer, &length, nullptr, nullptr, nullptr), 0);
    Inject(UdpFrame(50000, std::vector<uint8_t>(20, 0x33), 5, kPeerIp, 3956));
    uint32_t ip = 0;
    uint16_t port = 0;
    _MAC_ADDR_TAG mac{};
    EXPECT_EQ(m_manager->RecvSS(slot, buffer, &length, &ip, &port, &mac), 20);
    EXPECT_EQ(ip, kPeerIp);
    EXPECT_EQ(port, htons(3956));
    EXPECT_EQ(0, std::memcmp(mac.bytes, kPeerMac, 6));
    const _MAC_ADDR_TAG* learnt = m_manager->ArpLookForIP(kPeerIp);
    ASSERT_NE(learnt, nullptr);
    EXPECT_EQ(0, std::memcmp(learnt->bytes, kPeerMac, 6));
    // The caller hands over the learnt MAC itself. It becomes the first six bytes of the frame,
    // where the earlier send had zeros.
    EXPECT_EQ(m_manager->SendSS(slot, command, 8, kPeerIp, htons(3956), learnt), 8);
    EXPECT_EQ(0, std::memcmp(m_wire.Frames().back().data(), kPeerMac, 6));
}

TEST_F(CMPManagerTest, AStreamStartsOnceAndCarriesTheAdapterMacInItsResendTemplate) {
    ASSERT_EQ(m_manager->StartStream(Parameters()), GC_ERR_SUCCESS);
    const LD_STREAM_CONFIG& config = m_manager->StreamConfig();
    SVPATH_RESEND_FRAME resend;
    std::memcpy(&resend, config.resendTemplate, sizeof resend);
    EXPECT_EQ(0, std::memcmp(resend.eth.source.bytes, kAdapterMac, 6));
    EXPECT_EQ(0, std::memcmp(resend.eth.destination.bytes, m_camera.mac.bytes, 6));
    EXPECT_EQ(config.CameraAddress(), m_camera.address);
    EXPECT_EQ(config.Port(), m_camera.hostPort);
    EXPECT_EQ(config.frameSize.Get(), kPacketSize + 14);
    // A second start would leave a stream that takes every later frame of the camera.
    EXPECT_EQ(m_manager->StartStream(Parameters()), GC_ERR_ERROR);
    EXPECT_EQ(m_manager->StopAcquisition(0), GC_ERR_SUCCESS);
    // A second stop is a success too, so a caller need not know whether a stream is still running.
    EXPECT_EQ(m_manager->StopAcquisition(0), GC_ERR_SUCCESS);
    SVPATH_STREAM_STATS stats{};
    EXPECT_EQ(m_manager->GetStats(0, 0, &stats), 0);
    CMPManager::STREAM_PARAMETERS tiny = Parameters();
    tiny.packetSize = 30;  // refused by the driver: no stream stays behind
    EXPECT_EQ(m_manager->StartStream(tiny), GC_ERR_ERROR);
    EXPECT_EQ(m_manager->IsAcquiring(), 0);
}

TEST_F(CMPManagerTest, BuffersAreFilledAndWaitedFor) {
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(4096), std::vector<uint8_t>(4096)};
    uintptr_t ids[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(m_manager->AnnounceBuffer(buffers[i].data(), 4096, nullptr, &ids[i]),
                  GC_ERR_SUCCESS);
        ASSERT_EQ(m_manager->QueueBuffer(ids[i]), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(m_manager->StartStream(Parameters()), GC_ERR_SUCCESS);
    const gvspframes::CBlock block(m_camera, kPacketSize, 1, gvspframes::MonoLeader(20, 10),
                                   gvspframes::Pattern(200, 1));
    for (const Frame& frame : block.All()) {
        m_model->ReceiveFromWire(frame.data(), frame.size());
    }
    // Time is moved by hand: the clock advances, the model ticks, then the deferred calls run.
    // These steps stand before the wait so that the filled buffer is ready when it looks.
    m_clock.Advance(11);
    m_model->Tick();
    FlushDeferredCalls();
    ACQ_INFO info{};
    ASSERT_EQ(m_manager->WaitForBuffer(1000, 0, &info, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(info.delivered, 1);
    EXPECT_EQ(info.buffer.Buffer(), buffers[1].data());  // the buffer queued last
    EXPECT_EQ(0, std::memcmp(buffers[1].data(), block.Image().data(), 200));
    // The one finished buffer was handed out by the wait before, so a wait of zero times out.
    EXPECT_EQ(m_manager->WaitForBuffer(0, 0, &info, nullptr), GC_ERR_TIMEOUT);
    EXPECT_EQ(m_manager->QueueBuffer(ids[1]), GC_ERR_SUCCESS);
    uint32_t delivered = 0;
    uint32_t size = 0;
    EXPECT_EQ(m_manager->GetStatus(1400, &delivered, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(m_manager->StopAcquisition(0), GC_ERR_SUCCESS);
    // With the acquisition stopped there is no status to give, and the call fails.
    EXPECT_EQ(m_manager->GetStatus(0, nullptr, nullptr), GC_ERR_ERROR);
}

}  // namespace
}  // namespace lanedrivetest
