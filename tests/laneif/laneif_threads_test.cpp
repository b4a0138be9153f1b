// LaneIf over a Lanedrive adapter on the in-memory wire: adapter probing and configuration,
// sockets, streams, the error codes, and the ownership of requests a closed stream left.
#include "laneif/LaneIf.h"

#include "tests/lanedrive/LanedriveFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/svpathd/GvspFrames.h"

namespace lanedrivetest {
namespace {

// Drives the LDAPI calls against a Lanedrive adapter whose frames come from the test itself. The
// fixture describes a camera that sends to the adapter's own MAC and IP address, and derives the
// stream configuration and the image blocks from that one description, so that they match. Tests
// open the adapter, then a stream or socket on it, inject frames and read results and the last
// error code. An adapter kept in m_adapter is closed by TearDown.
constexpr uint32_t kPacketSize = 136;
constexpr uint16_t kPort = 50123;

// Holds the camera description and the adapter handle shared by the helpers. StreamConfig and
// SendBlock both use m_camera and kPacketSize, so a change to either reaches the filter and the
// frames together.
class CLaneIfTest : public CLanedriveTest {
protected:
    void SetUp() override {
        CLanedriveTest::SetUp();
        m_camera.hostMac = _MAC_ADDR_TAG{{kAdapterMac[0], kAdapterMac[1], kAdapterMac[2],
                                          kAdapterMac[3], kAdapterMac[4], kAdapterMac[5]}};
        m_camera.hostAddress = kHostIp;
    }
    void TearDown() override {
        // A test that closes the adapter itself must set m_adapter to null, or it would be closed
        // a second time here.
        if (m_adapter != nullptr) {
            EXPECT_EQ(LDAPICloseAdapter(m_adapter), 1);
        }
        CLanedriveTest::TearDown();
    }

    // Opens adapter 0 with the given ring sizes. The caller owns the handle, and storing it in
    // m_adapter hands the closing over to TearDown.
    void* OpenConfigured(uint32_t receive = 64, uint32_t transmit = 16) {
        LD_ADAPTER_CONFIG config;
        config.receiveDescriptors.Set(receive);
        config.transmitDescriptors.Set(transmit);
        return LDAPIOpenAdapter(0, &config);
    }

    // Takes address, port and resend template from the filter configuration made for the same
    // camera, so that the blocks sent by SendBlock match the stream.
    LD_STREAM_CONFIG StreamConfig() {
        const SVPATH_STREAM_CONFIG filter = gvspframes::StreamConfig(m_camera, kPacketSize);
        LD_STREAM_CONFIG config{};
        config.SetCameraAddress(filter.CameraAddress());
        config.SetPort(filter.Port());
        // The frame size counts the 14-byte Ethernet header on top of the packet: 136 + 14 = 150.
        config.frameSize.Set(kPacketSize + 14);
        std::memcpy(config.resendTemplate, filter.resendTemplate, 62);
        config.imageTime.Set(10000);
        config.resendWindow.Set(200);
        return config;
    }

    // Feeds one whole block to the adapter model. Ticking after the clock has moved and flushing
    // last means that deferred work raised by the frames or by the tick has run before the method
    // returns.
    void SendBlock(uint16_t id) {
        // The leader announces 20 by 10 pixels, and the 200 pattern bytes supply one byte for each
        // of them. The pattern is seeded with the block id.
        const gvspframes::CBlock block(m_camera, kPacketSize, id, gvspframes::MonoLeader(20, 10),
                                       gvspframes::Pattern(200, id));
        for (const Frame& frame : block.All()) {
            m_model->ReceiveFromWire(frame.data(), frame.size());
        }
        m_clock.Advance(11);
        m_model->Tick();
        FlushDeferredCalls();
    }

    // Opens a socket on the host address and kPort, the port the injected datagrams are sent to.
    // m_adapter must already be open.
    void* OpenSocket() {
        LD_ENDPOINT local{};
        local.SetRawIp(kHostIp);
        wire::StoreBE16(local.port, kPort);
        return LDAPIOpenSocket(m_adapter, &local);
    }

    testsupport::CTempRegistry m_registry;
    gvspframes::CAMERA m_camera;
    void* m_adapter = nullptr;
};

TEST_F(CLaneIfTest, AProbeOpensWithoutConfiguring) {
    // There is no adapter with index 3. The error it leaves makes the later check for
    // LDAPI_ERROR_NONE meaningful, because a successful open has to reset the code.
    EXPECT_EQ(LDAPIOpenAdapter(3, nullptr), nullptr);
    EXPECT_EQ(LDAPIGetLastError(), LDAPI_ERROR_OPEN_DEVICE);
    // A null configuration opens the adapter for queries such as its MAC address and leaves the
    // rings alone.
    void* probe = LDAPIOpenAdapter(0, nullptr);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(LDAPIGetLastError(), LDAPI_ERROR_NONE);
    EXPECT_FALSE(m_driver->Adapter(0)->IsConfigured());
    uint8_t mac[6] = {};
    ASSERT_EQ(LDAPIGetAdapterMac(probe, mac), 1);
    EXPECT_EQ(0, std::memcmp(mac, kAdapterMac, 6));
    EXPECT_EQ(LDAPICloseAdapter(probe), 1);
    EXPECT_EQ(LDAPIGetNextReqId(probe, 1), 0);  // a closed handle
    EXPECT_EQ(LDAPIGetNextReqId(nullptr, 1), 0);
}

TEST_F(CLaneIfTest, TheFirstConfigurationStays) {
    m_adapter = OpenConfigured(64, 16);
    ASSERT_NE(m_adapter, nullptr);
    // The second open succeeds, but its ring sizes are not applied.
    void* second = OpenConfigured(128, 32);
    ASSERT_NE(second, nullptr);
    // The receive ring length in bytes: 64 descriptors of 16 bytes are 1024, where the second
    // configuration would have given 2048.
    EXPECT_EQ(m_model->ReadRegister(0x2808), 64u * 16);
    EXPECT_EQ(LDAPICloseAdapter(second), 1);
    // The first handle is still open, so closing the second leaves the adapter configured.
    EXPECT_TRUE(m_driver->Adapter(0)->IsConfigured());
    LD_ADAPTER_CONFIG none{};
    // The adapter has to be unconfigured before the zero counts are tried, because an existing
    // configuration stays in force and new values are not taken up.
    EXPECT_EQ(LDAPICloseAdapter(m_adapter), 1);
    m_adapter = nullptr;
    EXPECT_EQ(LDAPIOpenAdapter(0, &none), nullptr);  // N = 0 is refused
    EXPECT_EQ(LDAPIGetLastError(), LDAPI_ERROR_CONFIG_ADAPTER);
}

TEST_F(CLaneIfTest, NullObjectsAndShortBuffersFail) {
    m_adapter = OpenConfigured();
    ASSERT_NE(m_adapter, nullptr);
    int length = 10;
    uint8_t data[16] = {};
    struct CASE {
        int result;
        uint32_t error;
    };
    // The calls run while the table is being built. Elements of a braced list are evaluated in
    // order, so the send on a null socket comes last and its code is the one left for the check
    // after the loop.
    const CASE cases[] = {
        {LDAPICloseStream(nullptr), LDAPI_ERROR_NULL_STREAM},
        {LDAPIPutBuffer(nullptr, data, 16), LDAPI_ERROR_NULL_STREAM},
        {LDAPIGetImage(nullptr, 0, nullptr, nullptr, nullptr), LDAPI_ERROR_NULL_STREAM},
        {LDAPICloseSocket(nullptr), LDAPI_ERROR_NULL_SOCKET},
        {LDAPIReceiveData(nullptr, 0, nullptr, data, &length), LDAPI_ERROR_NULL_SOCKET},
        {LDAPISendData(nullptr, 0, nullptr, data, 4), LDAPI_ERROR_NULL_SOCKET},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(c.result, 0);
    }
    EXPECT_EQ(LDAPIGetLastError(), LDAPI_ERROR_NULL_SOCKET);
    const LD_STREAM_CONFIG config = StreamConfig();
    void* stream = LDAPIOpenStream(m_adapter, &config);
    ASSERT_NE(stream, nullptr);
    uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // A put writes a 4-byte handle into the buffer, so 3 bytes are too few. The buffer must be
    // left untouched on failure, which the 0xEE filling shows.
    EXPECT_EQ(LDAPIPutBuffer(stream, buffer, 3), 0);
    EXPECT_EQ(LDAPIGetLastError(), LDAPI_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(LDAPIPutBuffer(stream, buffer, 4), 1);
    uint32_t handle = 0;
    // The handle is copied out with memcpy because a byte array need not be aligned for a 32-bit
    // read.
    std::memcpy(&handle, buffer, 4);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(LDAPICloseStream(stream), 1);
    LD_STREAM_CONFIG bad = StreamConfig();
    // The other fields stay valid, so the refusal is due to the frame size.
    bad.frameSize.Set(50);
    EXPECT_EQ(LDAPIOpenStream(m_adapter, &bad), nullptr);
    EXPECT_EQ(LDAPIGetLastError(), LDAPI_ERROR_OPEN_STREAM);
}

TEST_F(CLaneIfTest, AWaitThatTimedOutIsTakenUpByTheNextCall) {
    m_adapter = OpenConfigured();
    const LD_STREAM_CONFIG config = StreamConfig();
    void* stream = LDAPIOpenStream(m_adapter, &config);
    ASSERT_NE(stream, nullptr);
    std::vector<uint8_t> first(4096);
    std::vector<uint8_t> second(4096);
    ASSERT_EQ(LDAPIPutBuffer(stream, first.data(), 4096), 1);
    ASSERT_EQ(LDAPIPutBuffer(stream, second.data(), 4096), 1);
    void* address = nullptr;
    uint32_t status = 99;
    SVPATH_BLOCK_INFO info{};
    // The call gives up at once, but the wait it started stays pending in the stream.
    EXPECT_EQ(LDAPIGetImage(stream, 0, &address, &status, &info), 0);
    EXPECT_EQ(LDAPIGetLastError(), LDAPI_ERROR_TIMEOUT);
    SendBlock(1);
    // Collects the wait left by the first call, which the block has completed in the meantime. Had
    // that wait been dropped, the image would have been lost with it.
    ASSERT_EQ(LDAPIGetImage(stream, 1000, &address, &status, &info), 1);
    EXPECT_EQ(address, second.data());  // the buffer queued last
    EXPECT_EQ(status, svpath::kBlockComplete);
    EXPECT_EQ(info.SizeX(), 20u);
    // The first buffer is still queued for filling, and only a delivered buffer may be freed.
    EXPECT_EQ(LDAPIFreeBuffer(stream, first.data()), 0);  // not delivered
    EXPECT_EQ(LDAPIGetLastError(), LDAPI_ERROR_FREE_BUFFER);
    EXPECT_EQ(LDAPIFreeBuffer(stream, second.data()), 1);
    SVPATH_STREAM_STATS stats{};
    ASSERT_EQ(LDAPIGetStatistics(stream, &stats), 1);
    EXPECT_EQ(stats.imagesDelivered.Get(), 1u);
    EXPECT_EQ(LDAPICloseStream(stream), 1);
}

TEST_F(CLaneIfTest, RequestsOfAClosedStreamAreFreedOnceAndDoNotDisturbTheNext) {
    m_adapter = OpenConfigured();
    const LD_STREAM_CONFIG config = StreamConfig();
    void* stream = LDAPIOpenStream(m_adapter, &config);
    std::vector<uint8_t> old(4096);
    ASSERT_EQ(LDAPIPutBuffer(stream, old.data(), 4096), 1);
    // Together with the put above this leaves two requests outstanding when the stream closes.
    EXPECT_EQ(LDAPIGetImage(stream, 0, nullptr, nullptr, nullptr), 0);  // left pending
    ASSERT_EQ(LDAPICloseStream(stream), 1);
    // A second stream on the same adapter meets the old cancellations on the queue first.
    void* next = LDAPIOpenStream(m_adapter, &config);
    ASSERT_NE(next, nullptr);
    std::vector<uint8_t> buffer(4096);
    ASSERT_EQ(LDAPIPutBuffer(next, buffer.data(), 4096), 1);
    SendBlock(2);
    void* address = nullptr;
    // The old requests' cancellations must be consumed without being reported as this stream's
    // result, or the call would fail or return the wrong buffer.
    ASSERT_EQ(LDAPIGetImage(next, 1000, &address, nullptr, nullptr), 1);
    EXPECT_EQ(address, buffer.data());
    // The next stream's own put stays pending until the adapter closes, which frees it.
    EXPECT_EQ(LDAPICloseStream(next), 1);
}

TEST_F(CLaneIfTest, SocketsSendAndReceiveDatagrams) {
    m_adapter = OpenConfigured();
    void* socket = OpenSocket();
    ASSERT_NE(socket, nullptr);
    LD_ENDPOINT to{};
    std::memcpy(to.mac, kPeerMac, 6);
    to.SetRawIp(kPeerIp);
    wire::StoreBE16(to.port, 3956);
    const uint8_t command[8] = {0x42, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x01};
    ASSERT_EQ(LDAPISendData(socket, 0, &to, command, sizeof command), 1);
    ASSERT_EQ(m_wire.Frames().size(), 1u);
    // The payload follows 14 bytes of Ethernet, 20 of IP and 8 of UDP header, which makes 42.
    EXPECT_EQ(0, std::memcmp(m_wire.Frames()[0].data() + 42, command, sizeof command));
    // One byte over the limit, so the send is refused.
    std::vector<uint8_t> tooLong(laneif::kMaxDatagram + 1);
    EXPECT_EQ(LDAPISendData(socket, 0, &to, tooLong.data(), static_cast<int>(tooLong.size())), 0);
    EXPECT_EQ(LDAPIGetLastError(), LDAPI_ERROR_SEND);

    uint8_t buffer[64];
    // The length is both input and output: the room in the buffer going in, the datagram's size
    // coming out. Zero going in turns the call into a poll.
    int length = 0;
    EXPECT_EQ(LDAPIReceiveData(socket, 0, nullptr, buffer, &length), 0);  // poll, nothing
    EXPECT_EQ(LDAPIGetLastError(), LDAPI_ERROR_RECEIVE);
    Inject(UdpFrame(kPort, std::vector<uint8_t>(20, 5)));
    EXPECT_EQ(LDAPIReceiveData(socket, 0, nullptr, buffer, &length), 1);  // poll: stays
    EXPECT_EQ(length, 0);
    // Room for 10 bytes against a datagram of 20. The call fails and still takes the datagram off
    // the queue.
    length = 10;
    EXPECT_EQ(LDAPIReceiveData(socket, 0, nullptr, buffer, &length), 0);  // too long: lost
    EXPECT_EQ(LDAPIGetLastError(), LDAPI_ERROR_RECEIVE);
    length = 0;
    // The poll finds nothing, which proves that the datagram was consumed by the failed call.
    EXPECT_EQ(LDAPIReceiveData(socket, 0, nullptr, buffer, &length), 0);
    // Filled with 6 where the lost datagram had 5, so the two cannot be confused.
    Inject(UdpFrame(kPort, std::vector<uint8_t>(20, 6)));
    LD_ENDPOINT from{};
    length = sizeof buffer;
    ASSERT_EQ(LDAPIReceiveData(socket, 0, &from, buffer, &length), 1);
    EXPECT_EQ(length, 20);
    EXPECT_EQ(buffer[0], 6);
    EXPECT_EQ(0, std::memcmp(from.mac, kPeerMac, 6));
    EXPECT_EQ(from.RawIp(), kPeerIp);
    EXPECT_EQ(LDAPICloseSocket(socket), 1);
}

}  // namespace
}  // namespace lanedrivetest
