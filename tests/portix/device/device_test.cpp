/*
 * Drives a device object against a simulated camera that lives inside the adapter manager, and
 * compares the exact register writes, datagrams and open ports that result. Most tests open the
 * device, clear the camera's write log, make one call and then look at what reached the camera.
 * Event tests open the message channel first, inject datagrams on its port and fetch them with
 * GetEvent, whose source address is then used by the acknowledge. Timeouts are measured on a
 * manual clock, which moves when the simulated wait or a test hook advances it. The error reporter
 * is shared by the tests and is therefore cleared before each one.
 */
#include "portix/device/Device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "platform/Clock.h"
#include "portix/errors/ErrorReporter.h"
#include "portix/device/ImageStream.h"
#include "tests/portix/device/fake_camera_bus.h"

using namespace devicetest;
namespace bs = gvcp::bootstrap;

namespace {

// Destroying a device gives up control and closes its ports, so a copy would do the same a second
// time for one camera.
static_assert(!std::is_copy_constructible_v<CDevice> && !std::is_copy_assignable_v<CDevice>);
static_assert(!std::is_copy_constructible_v<CImageStream>);

// The devices are locals of the test bodies and the bus is a member, so the bus outlives each
// device that points to it.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetErrorReporter().ClearAllErrors();
        // The camera has to exist before Open, because the constructor already talks to it.
        m_bus.AddCamera();
    }

    std::unique_ptr<CDevice> Open() {
        // The address is passed in network order, while the constants of the fake bus are in host
        // order.
        return std::make_unique<CDevice>(&m_bus, htonl(kCameraIp), &kCameraMac, 1);
    }
    FAKE_CAMERA& Camera() { return m_bus.Camera(); }

    // Opens the message channel on port 5000 and returns the device.
    std::unique_ptr<CDevice> OpenWithChannel() {
        auto device = Open();
        const _CV_OPEN_MESSAGE_CHANNEL request{5000, -1, -1, -1};
        // EXPECT and not ASSERT, because ASSERT leaves with a plain return, which does not compile
        // in a function that returns a value.
        EXPECT_EQ(device->OpenMessageChannel(&request), GC_ERR_SUCCESS);
        return device;
    }

    CFakeCameraBus m_bus;
};

TEST_F(DeviceTest, NamesItselfByTheMacInLowerCase) {
    auto device = Open();
    EXPECT_EQ(device->IsValid(), 1);
    EXPECT_STREQ(device->GetNameText(), "00-30-53-0a-0b-0c");
    // Six pairs of digits and five dashes make 17 characters, so 18 bytes is the smallest buffer
    // that also holds the terminator.
    char name[18];
    std::memset(name, 'x', sizeof(name));
    device->GetName(name, sizeof(name));
    EXPECT_STREQ(name, "00-30-53-0a-0b-0c");
    // One byte short: the text would fit, but not its terminator.
    char small[17];
    std::memset(small, 'x', sizeof(small));
    device->GetName(small, sizeof(small));  // too small: untouched
    EXPECT_EQ(small[0], 'x');
    EXPECT_EQ(std::memcmp(device->GetHostMAC(), &kHostMac, 6), 0);
    EXPECT_EQ(device->GetDeviceIP(), htonl(kCameraIp));
}

TEST_F(DeviceTest, OpeningClaimsControlThroughItsRegisterAccess) {
    auto device = Open();
    ASSERT_NE(device->GetRegisterAccess(), nullptr);
    EXPECT_EQ(device->GetRegisterAccess()->GetClaimedPrivilege(), 1);
    EXPECT_EQ(Camera().registers[bs::CCP], gvcp::CCP_CONTROL);
    // Opening claims control but leaves the heartbeat thread paused.
    EXPECT_EQ(device->GetRegisterAccess()->GetHbThread()->IsResumed(), false);
}

// One setup of the stream count register and the count the device must report for it. With answers
// false the value is not used.
struct StreamCountCase {
    bool answers;
    uint32_t value;
    uint32_t expected;
};

class StreamCountTest : public DeviceTest, public ::testing::WithParamInterface<StreamCountCase> {};

TEST_P(StreamCountTest, StreamCountFromTheCameraIsBounded) {
    const StreamCountCase c = GetParam();
    if (c.answers) {
        Camera().registers[bs::NUMBER_OF_STREAM_CHANNELS] = c.value;
    } else {
        // A register missing from the map is refused as an invalid address, which is how a camera
        // without this register behaves.
        Camera().registers.erase(bs::NUMBER_OF_STREAM_CHANNELS);
    }
    auto device = Open();
    EXPECT_EQ(device->GetNumDataStreams(), c.expected);
    for (uint32_t i = 0; i < c.expected; ++i) {
        CImageStream* stream = device->GetImageStream(static_cast<int>(i));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->GetIndex(), static_cast<int>(i));
    }
    // Cleared so that the code checked below can only come from the call that follows.
    GetErrorReporter().ClearError();
    // The count itself is the first index out of range: with two streams 0 and 1 exist and 2
    // fails, and with no streams 0 already fails.
    EXPECT_EQ(device->GetImageStream(static_cast<int>(c.expected)), nullptr);
    EXPECT_EQ(GetErrorReporter().GetLastCode(), ERR_BAD_PARAMETER);
    EXPECT_EQ(device->GetImageStream(-1), nullptr);
}

// A plain count is taken as it is, an unreadable register counts as one stream, zero stays zero,
// and an absurd value is cut to kMaxStreamChannels so that it cannot make the device create
// billions of streams.
INSTANTIATE_TEST_SUITE_P(
    Counts, StreamCountTest,
    ::testing::Values(StreamCountCase{true, 2, 2}, StreamCountCase{false, 0, 1},
                      StreamCountCase{true, 0, 0},
                      StreamCountCase{true, 0xFFFFFFFF, CDevice::kMaxStreamChannels}));

TEST_F(DeviceTest, DeviceWithoutControlChannelIsInvalid) {
    m_bus.refusedPorts = {};
    // The control socket takes its port from this range, so refusing all 10000 of them leaves the
    // device without a connection.
    for (uint32_t port = 50000; port < 60000; ++port) {
        m_bus.refusedPorts.insert(static_cast<uint16_t>(port));
    }
    auto device = Open();
    EXPECT_EQ(device->IsValid(), 0);
    // Index 0 would be fine on a valid device. Here the error is a bad object and not a bad
    // parameter, so validity is checked before the index.
    EXPECT_EQ(device->GetImageStream(0), nullptr);
    EXPECT_EQ(GetErrorReporter().GetLastCode(), ERR_BAD_OBJECT);
    EXPECT_EQ(device->AddRef(), 1u);
    EXPECT_EQ(device->Release(), 0u);  // an invalid device does not count down
}

// The count starts at zero and the calls give 0, 1, 2, 1, 0, 0. Reaching zero does not delete the
// object, which stays with its unique_ptr and is used further.
TEST_F(DeviceTest, ReferenceCountNeverGoesBelowZero) {
    auto device = Open();
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(device->AddRef(), 1u);
    EXPECT_EQ(device->AddRef(), 2u);
    EXPECT_EQ(device->Release(), 1u);
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(DeviceTest, DestroyingTheDeviceStopsItsStreamsAndFreesEverything) {
    Camera().registers[bs::NUMBER_OF_STREAM_CHANNELS] = 2;
    auto device = Open();
    const _CV_OPEN_MESSAGE_CHANNEL request{5000, -1, -1, -1};
    ASSERT_EQ(device->OpenMessageChannel(&request), GC_ERR_SUCCESS);
    // The device picks this port itself, so the test asks for it rather than expecting a fixed
    // number.
    const uint16_t control = device->GetRegisterAccess()->GetLocalPort();
    EXPECT_EQ(m_bus.OpenPorts(), (std::set<uint16_t>{control, 5000}));
    // Both logs are emptied here, so what is checked below comes from the destructor alone.
    m_bus.ClearCalls();
    Camera().writes.clear();

    device.reset();
    // One stop for each of the two streams, though neither was started.
    EXPECT_EQ(m_bus.Calls(), (std::vector<std::string>{"StopAcquisition 0", "StopAcquisition 0"}));
    EXPECT_TRUE(m_bus.OpenPorts().empty());
    EXPECT_EQ(Camera().WritesTo(bs::CCP), std::vector<uint32_t>{0});  // control given up
}

// ---- Message channel ----------------------------------------------------------------------

TEST_F(DeviceTest, OpenMessageChannelWritesOnlyWhatIsAsked) {
    auto device = Open();
    Camera().writes.clear();
    // A field of -1 asks for that setting to be left as it is. The port is given in host order.
    const _CV_OPEN_MESSAGE_CHANNEL request{5000, -1, -1, -1};
    EXPECT_EQ(device->OpenMessageChannel(&request), GC_ERR_SUCCESS);
    // The destination address is written even though it was not asked for: without one the camera
    // would not know where to send, so the host's own address is used. The comparison also fixes
    // the order, address first and port last. 0x1388 is 5000.
    EXPECT_EQ(Camera().writes,
              (std::vector<std::pair<uint32_t, uint32_t>>{{bs::MCDA, kHostIp}, {bs::MCP, 0x1388}}));
    EXPECT_EQ(m_bus.OpenedPorts().back(), 5000);
    EXPECT_NE(device->GetMessageChannel(), CNICManager::kInvalidSlot);
}

TEST_F(DeviceTest, OpenMessageChannelPassesRawValuesThrough) {
    auto device = Open();
    Camera().writes.clear();
    // Address, timeout and retry count are handed over in network order, unlike the port. The
    // camera's log holds host-order values, so 300 and 4 appear there as plain numbers.
    const int32_t ip = static_cast<int32_t>(htonl(0x0A000005));
    const int32_t timeout = static_cast<int32_t>(htonl(300));
    const int32_t retries = static_cast<int32_t>(htonl(4));
    const _CV_OPEN_MESSAGE_CHANNEL request{6000, ip, timeout, retries};
    EXPECT_EQ(device->OpenMessageChannel(&request), GC_ERR_SUCCESS);
    // The order is part of the check: the port comes last, when the other settings are already in
    // place.
    EXPECT_EQ(Camera().writes,
              (std::vector<std::pair<uint32_t, uint32_t>>{
                  {bs::MCTT, 300}, {bs::MCRC, 4}, {bs::MCDA, 0x0A000005}, {bs::MCP, 6000}}));
}

TEST_F(DeviceTest, OpenMessageChannelKeepsTheCamerasPort) {
    auto device = Open();
    Camera().registers[bs::MCP] = 0x00017000;  // other bits above the port
    Camera().writes.clear();
    // Port 0xFFFF means: keep the port the camera already has. It is read from the register and
    // cut to its low 16 bits, so 0x00017000 gives 0x7000.
    const _CV_OPEN_MESSAGE_CHANNEL request{0xFFFF, -1, -1, -1};
    EXPECT_EQ(device->OpenMessageChannel(&request), GC_ERR_SUCCESS);
    EXPECT_TRUE(Camera().WritesTo(bs::MCP).empty());
    EXPECT_EQ(m_bus.OpenedPorts().back(), 0x7000);
}

TEST_F(DeviceTest, OpenMessageChannelFailsWithoutASocket) {
    auto device = Open();
    // The bus refuses this port, so the socket for the channel cannot be opened.
    m_bus.refusedPorts.insert(5000);
    const _CV_OPEN_MESSAGE_CHANNEL request{5000, -1, -1, -1};
    EXPECT_EQ(device->OpenMessageChannel(&request), GC_ERR_ERROR);
    EXPECT_EQ(device->GetMessageChannel(), CNICManager::kInvalidSlot);
    // A camera whose channel has no port gives nothing to listen on either.
    const _CV_OPEN_MESSAGE_CHANNEL keep{0xFFFF, -1, -1, -1};
    EXPECT_EQ(device->OpenMessageChannel(&keep), GC_ERR_ERROR);
    EXPECT_EQ(device->OpenMessageChannel(nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_F(DeviceTest, CloseMessageChannelClearsThePortAndTheSlot) {
    auto device = OpenWithChannel();
    Camera().writes.clear();
    EXPECT_EQ(device->CloseMessageChannel(), GC_ERR_SUCCESS);
    // A port of zero is how a camera is told that the channel is closed, so it stops sending
    // before anyone else takes over the port.
    EXPECT_EQ(Camera().WritesTo(bs::MCP), std::vector<uint32_t>{0});
    EXPECT_EQ(m_bus.OpenPorts().count(5000), 0u);
    EXPECT_EQ(device->GetMessageChannel(), CNICManager::kInvalidSlot);
}

// ---- Events -------------------------------------------------------------------------------

TEST_F(DeviceTest, EventWithTwoRecords) {
    auto device = OpenWithChannel();
    // The packet is an 8-byte header and 16 bytes for each event: 8 + 2 * 16 = 40.
    const auto packet = EventPacket(0x1234, {Entry(0x9000, 1, 7, 0x0102030405060708ull),
                                             Entry(0x0005, 0, 8, 0x1112131415161718ull)});
    ASSERT_EQ(packet.size(), 40u);
    ASSERT_TRUE(m_bus.Inject(5000, packet, kCameraIp, 4000));
    const _CV_GET_EVENT request{100};
    _CV_EVENT event;
    // Filled with a pattern first, so the zero expected in the unused third entry must have been
    // written by GetEvent.
    std::memset(&event, 0xEE, sizeof(event));
    ASSERT_EQ(device->GetEvent(&request, &event), GC_ERR_SUCCESS);
    EXPECT_EQ(event.kind, kCvEventKindEvent);
    // The request id is kept as the two bytes that came over the wire, high byte first: 0x1234 is
    // 12, then 34.
    EXPECT_EQ(event.event.requestId[0], 0x12);
    EXPECT_EQ(event.event.requestId[1], 0x34);
    ASSERT_EQ(event.event.count, 2);
    // The unary plus makes a copy. EXPECT_EQ takes references, and a field of a packed record
    // cannot be bound to one.
    EXPECT_EQ(+event.event.events[0].eventId, 0x9000);
    EXPECT_EQ(+event.event.events[0].streamChannel, 1);
    EXPECT_EQ(+event.event.events[0].blockId, 7);
    // The 64-bit timestamp is delivered as two halves of four bytes, each still in wire order.
    const uint8_t high[4] = {1, 2, 3, 4};
    const uint8_t low[4] = {5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(event.event.events[0].timestampHigh, high, 4), 0);
    EXPECT_EQ(std::memcmp(event.event.events[0].timestampLow, low, 4), 0);
    EXPECT_EQ(+event.event.events[1].eventId, 0x0005);
    EXPECT_EQ(+event.event.events[1].blockId, 8);
    EXPECT_EQ(+event.event.events[2].eventId, 0);  // the rest is cleared
}

TEST_F(DeviceTest, EventWithDataOfSixBytes) {
    auto device = OpenWithChannel();
    const uint8_t data[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    // Encoded into a buffer of the largest size and then cut to the length the encoder returns: 8
    // header bytes, 16 for the event and 6 of data make 30.
    std::vector<uint8_t> packet(gvcp::kMaxDatagram);
    packet.resize(gvcp::EncodeEventDataCmd(packet.data(), packet.size(), 0x0102,
                                           Entry(0x9003, 2, 9, 0xA1A2A3A4B1B2B3B4ull), data, 6));
    ASSERT_EQ(packet.size(), 30u);
    m_bus.Inject(5000, packet, kCameraIp, 4000);
    const _CV_GET_EVENT request{100};
    _CV_EVENT event;
    ASSERT_EQ(device->GetEvent(&request, &event), GC_ERR_SUCCESS);
    EXPECT_EQ(event.kind, kCvEventKindEventData);
    EXPECT_EQ(+event.eventData.eventId, 0x9003);
    EXPECT_EQ(+event.eventData.streamChannel, 2);
    EXPECT_EQ(+event.eventData.blockId, 9);
    const uint8_t stamp[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4};
    // Checks the record's raw layout: the eight bytes of the timestamp lie together from offset 9
    // on, in wire order.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&event) + 9, stamp, 8), 0);
    EXPECT_EQ(+event.eventData.dataLength, 6);
    EXPECT_EQ(std::memcmp(event.eventData.data, data, 6), 0);
}

TEST_F(DeviceTest, LargestEventPacketsStayInsideTheRecord) {
    auto device = OpenWithChannel();
    // Made 100 bytes larger than the device's receive buffer. Only the key and the command are
    // valid, the rest is filler, so lengths must come from what was received.
    std::vector<uint8_t> big(CDevice::kEventPacketSize + 100, 0x5A);
    big[0] = gvcp::kKey;
    wire::StoreBE16(big.data() + 2, gvcp::GVCP_EVENTDATA_CMD);
    m_bus.Inject(5000, big, kCameraIp, 4000);
    wire::StoreBE16(big.data() + 2, gvcp::GVCP_EVENT_CMD);
    m_bus.Inject(5000, big, kCameraIp, 4000);
    const _CV_GET_EVENT request{100};
    _CV_EVENT event;
    ASSERT_EQ(device->GetEvent(&request, &event), GC_ERR_SUCCESS);
    EXPECT_EQ(size_t{event.eventData.dataLength}, kCvEventMaxData);  // the receive buffer's worth
    ASSERT_EQ(device->GetEvent(&request, &event), GC_ERR_SUCCESS);
    // After the 8-byte header only whole entries of 16 bytes count. A shorter rest is ignored.
    EXPECT_EQ(event.event.count, (CDevice::kEventPacketSize - 8) / 16);
}

TEST_F(DeviceTest, PacketsThatAreNotTheCamerasEventsAreDropped) {
    auto device = OpenWithChannel();
    const auto good = EventPacket(7, {Entry(0x9000, 0, 1, 5)});
    auto notKey = good;
    notKey[0] = 0x43;
    auto otherCommand = good;
    wire::StoreBE16(otherCommand.data() + 2, gvcp::GVCP_READREG_CMD);
    // One event needs 8 + 16 = 24 bytes, so 23 is the longest packet that is still too short.
    const std::vector<uint8_t> shortPacket(good.begin(), good.begin() + 23);
    m_bus.Inject(5000, good, kOtherIp, 4000);  // right packet, wrong sender
    m_bus.Inject(5000, notKey, kCameraIp, 4000);
    m_bus.Inject(5000, otherCommand, kCameraIp, 4000);
    m_bus.Inject(5000, shortPacket, kCameraIp, 4000);
    // The fifth datagram is the first acceptable one, so a single GetEvent has to discard four and
    // go on. Its source port, 4001, differs from the others, which shows below whose address was
    // remembered.
    auto last = EventPacket(8, {Entry(0x9001, 0, 2, 6)});
    m_bus.Inject(5000, last, kCameraIp, 4001);
    const _CV_GET_EVENT request{100};
    _CV_EVENT event;
    ASSERT_EQ(device->GetEvent(&request, &event), GC_ERR_SUCCESS);
    EXPECT_EQ(+event.event.events[0].eventId, 0x9001);
    // The acknowledge goes to the camera's port, not to the foreign sender.
    const _CV_SEND_EVENT_ACK ack{kCvEventKindEvent, {0x00, 0x08}, {0, 0}};
    ASSERT_EQ(device->SendEventAck(&ack), GC_ERR_SUCCESS);
    const SENT sent = m_bus.Sent().back();
    EXPECT_EQ(sent.ip, htonl(kCameraIp));
    EXPECT_EQ(sent.port, htons(4001));
}

TEST_F(DeviceTest, EventTimeoutZeroWaitsAtMostTwice) {
    auto device = OpenWithChannel();
    platform::CManualClock clock;
    platform::CScopedClock scoped(clock);
    // Each wait that finds nothing now moves the manual clock by its timeout, so the call ends
    // without real time passing.
    m_bus.SimulateWaits(true);
    const _CV_GET_EVENT request{0};
    _CV_EVENT event;
    EXPECT_EQ(device->GetEvent(&request, &event), GC_ERR_TIMEOUT);
    // With a timeout of zero the call may look at the port again at most once before it gives up.
    EXPECT_LE(m_bus.WaitsOn(5000), 2);
}

TEST_F(DeviceTest, EventTimeoutCountsFromTheCallNotFromEachDroppedPacket) {
    auto device = OpenWithChannel();
    platform::CManualClock clock;
    platform::CScopedClock scoped(clock);
    // Junk keeps coming, one datagram every 400 ms, for four seconds.
    int junk = 10;
    // The hook runs before the queue is looked at, so each of the first ten waits finds a datagram
    // and costs 400 ms. Counted from the call, a limit of 1200 is reached after three of them.
    m_bus.onWait = [&] {
        if (junk-- > 0) {
            clock.Advance(400);
            m_bus.Inject(5000, {1, 2, 3}, kCameraIp, 4000);
        }
    };
    const uint32_t start = clock.GetTickCount();
    const _CV_GET_EVENT request{1200};
    _CV_EVENT event;
    EXPECT_EQ(device->GetEvent(&request, &event), GC_ERR_TIMEOUT);
    // Restarting the count at each dropped datagram would last until the junk stops (4 s).
    EXPECT_GE(clock.GetTickCount() - start, 1200u);
    EXPECT_LT(clock.GetTickCount() - start, 2000u);
    // The hook refers to locals declared after the device, which are gone when the device is
    // destroyed. Its closing requests may wait for data and would then call into them.
    m_bus.onWait = nullptr;
}

TEST_F(DeviceTest, EventWithoutChannelLetsTheTimePass) {
    auto device = Open();
    platform::CManualClock clock;
    platform::CScopedClock scoped(clock);
    const uint32_t start = clock.GetTickCount();
    const _CV_GET_EVENT request{10};
    _CV_EVENT event;
    EXPECT_EQ(device->GetEvent(&request, &event), GC_ERR_TIMEOUT);
    // There is no socket to wait on, so the call sleeps for the full timeout instead of returning
    // at once, which would make a polling caller spin.
    EXPECT_EQ(clock.GetTickCount() - start, 10u);
    // An endless wait without a channel could not end, so it is an error rather than a sleep.
    const _CV_GET_EVENT endless{-1};
    EXPECT_EQ(device->GetEvent(&endless, &event), GC_ERR_ERROR);
}

TEST_F(DeviceTest, EventSignalsTheMessageStreamSlots) {
    auto device = OpenWithChannel();
    CMessageStream* messages = device->GetMessageStream();
    ASSERT_EQ(messages->GetNumEvents(), 1u);  // slot 0, opened at construction
    // Adds a slot for this one event id beside slot 0.
    ASSERT_EQ(messages->InitEvent(0x9003), 1);
    m_bus.Inject(5000, EventPacket(1, {Entry(0x9003, 0, 1, 1)}), kCameraIp, 4000);
    const _CV_GET_EVENT request{100};
    _CV_EVENT event;
    ASSERT_EQ(device->GetEvent(&request, &event), GC_ERR_SUCCESS);
    // One event sets both its own slot and slot 0, which is signalled for this id as well. Each
    // poll resets only the slot it asks about.
    EXPECT_EQ(messages->PollForEvent(0x9003, nullptr, nullptr), 1);
    EXPECT_EQ(messages->PollForEvent(0, nullptr, nullptr), 1);
    EXPECT_EQ(messages->PollForEvent(0x9003, nullptr, nullptr), 0);  // reset by the poll
}

// The kind of event being acknowledged and the command code expected in the answer.
struct AckCase {
    uint8_t kind;
    uint16_t answer;
};

class EventAckTest : public DeviceTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(EventAckTest, AcknowledgeGoesToTheEventSource) {
    auto device = OpenWithChannel();
    // The source port is an unusual one, so the check below proves that the answer goes back to
    // the sender's port and not to a fixed one.
    m_bus.Inject(5000, EventPacket(0x0BCD, {Entry(1, 0, 1, 1)}), kCameraIp, 4321);
    const _CV_GET_EVENT request{100};
    _CV_EVENT event;
    ASSERT_EQ(device->GetEvent(&request, &event), GC_ERR_SUCCESS);
    // Carries the request id 0x0BCD, high byte first, and then the status bytes to be sent.
    const _CV_SEND_EVENT_ACK ack{GetParam().kind, {0x0B, 0xCD}, {0x80, 0x01}};
    ASSERT_EQ(device->SendEventAck(&ack), GC_ERR_SUCCESS);
    const SENT sent = m_bus.Sent().back();
    EXPECT_EQ(sent.slot, device->GetMessageChannel());
    EXPECT_EQ(sent.ip, htonl(kCameraIp));
    EXPECT_EQ(sent.port, htons(4321));
    const uint8_t answerHigh = static_cast<uint8_t>(GetParam().answer >> 8);
    const uint8_t answerLow = static_cast<uint8_t>(GetParam().answer);
    // Eight bytes: the status as given, the acknowledge code, a length of zero and the request id
    // of the event.
    EXPECT_EQ(sent.bytes,
              (std::vector<uint8_t>{0x80, 0x01, answerHigh, answerLow, 0, 0, 0x0B, 0xCD}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventAckTest,
                         ::testing::Values(AckCase{kCvEventKindEvent, gvcp::GVCP_EVENT_ACK},
                                           AckCase{kCvEventKindEventData,
                                                   gvcp::GVCP_EVENTDATA_ACK}));

TEST_F(DeviceTest, AcknowledgeBeforeAnyEventFails) {
    auto device = OpenWithChannel();
    // Nothing has been received yet, so there is no sender to answer.
    const _CV_SEND_EVENT_ACK ack{0, {0, 1}, {0, 0}};
    EXPECT_EQ(device->SendEventAck(&ack), GC_ERR_ERROR);
    EXPECT_EQ(device->SendEventAck(nullptr), GC_ERR_INVALID_PARAMETER);
}

// ---- Description file URL -----------------------------------------------------------------

TEST_F(DeviceTest, UrlSizeIsAskedWithSizeZero) {
    auto device = Open();
    const std::string url = "Local:camera.xml;100000;2000";
    // A size of zero asks for the length. The answer counts the terminator: this URL has 28
    // characters and gives 29.
    unsigned size = 0;
    EXPECT_EQ(device->DevGetXml(nullptr, &size, true), GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, url.size() + 1);
    std::vector<char> buffer(size, 'x');
    EXPECT_EQ(device->DevGetXml(buffer.data(), &size, true), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(buffer.data()), url);
    EXPECT_EQ(device->DevGetXml(nullptr, nullptr, true), GC_ERR_INVALID_PARAMETER);
}

TEST_F(DeviceTest, SecondUrlAndFallback) {
    auto device = Open();
    char buffer[600];
    unsigned size = sizeof(buffer);
    // False selects the second URL register.
    ASSERT_EQ(device->DevGetXml(buffer, &size, false), GC_ERR_SUCCESS);
    EXPECT_STREQ(buffer, "http://example.invalid/camera.xml");
    // When the first URL cannot be read, the device falls back to the second one even though the
    // first was asked for.
    Camera().failingReads.insert(bs::FIRST_URL);
    size = sizeof(buffer);
    ASSERT_EQ(device->DevGetXml(buffer, &size, true), GC_ERR_SUCCESS);
    EXPECT_STREQ(buffer, "http://example.invalid/camera.xml");
    // Now neither can be read and nothing is left to fall back to.
    Camera().failingReads.insert(bs::SECOND_URL);
    size = sizeof(buffer);
    EXPECT_EQ(device->DevGetXml(buffer, &size, true), GC_ERR_ERROR);
}

TEST_F(DeviceTest, UrlWithoutTerminatorIsBoundedByItsRegister) {
    auto device = Open();
    // The register holds 512 bytes, so the fake camera keeps 512 of the 600 characters and no
    // terminator.
    Camera().SetUrl(bs::FIRST_URL, std::string(600, 'u'));
    unsigned size = 0;
    EXPECT_EQ(device->DevGetXml(nullptr, &size, true), GC_ERR_INVALID_BUFFER_SIZE);
    // The device stops at the end of the register and adds a terminator of its own: 512 + 1.
    EXPECT_EQ(size, 513u);
}

}  // namespace
