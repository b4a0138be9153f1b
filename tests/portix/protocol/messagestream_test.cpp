#include "portix/device/MessageStream.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "portix/device/Device.h"
#include "tests/portix/device/fake_camera_bus.h"

using namespace devicetest;

namespace {

static_assert(!std::is_copy_constructible_v<CMessageStream>);

TEST(MessageStreamTest, SlotsAreFoundByIdAndAddedOnce) {
    CMessageStream stream(nullptr);
    EXPECT_EQ(stream.InitEvent(7), 1);
    EXPECT_EQ(stream.InitEvent(7), 1);
    EXPECT_EQ(stream.GetNumEvents(), 1u);
    EXPECT_NE(stream.GetEvent(7), nullptr);
    EXPECT_EQ(stream.GetEvent(8), nullptr);
    EXPECT_EQ(stream.GetEventHandle(0), stream.GetEvent(7));
    EXPECT_EQ(stream.GetEventHandle(1), nullptr);
    EXPECT_EQ(stream.GetEventHandle(99), nullptr);
    EXPECT_EQ(stream.GetEventId(0), 7);
    EXPECT_EQ(stream.GetEventId(99), 0);
    ASSERT_NE(stream.GetEventInfo(0), nullptr);
    EXPECT_EQ(stream.GetEventInfo(0)->header.key, 0);  // nothing fills the record
    EXPECT_EQ(stream.GetEventInfo(1), nullptr);
    EXPECT_FALSE(stream.GetThreadIsAlive());
}

TEST(MessageStreamTest, AllFiveSlotsTakenRefusesASixth) {
    CMessageStream stream(nullptr);
    for (uint16_t id = 1; id <= CMessageStream::kMaxEvents; ++id) {
        EXPECT_EQ(stream.InitEvent(id), 1);
    }
    EXPECT_EQ(stream.InitEvent(100), 0);
    EXPECT_EQ(stream.GetNumEvents(), CMessageStream::kMaxEvents);
    EXPECT_EQ(stream.InitEvent(3), 1);  // an existing one is still found
}

TEST(MessageStreamTest, ClosingTheMiddleSlotMovesTheLastIntoIt) {
    CMessageStream stream(nullptr);
    stream.InitEvent(10);
    stream.InitEvent(20);
    stream.InitEvent(30);
    platform::CEvent* last = stream.GetEvent(30);
    stream.CloseEvent(20);
    ASSERT_EQ(stream.GetNumEvents(), 2u);
    EXPECT_EQ(stream.GetEventId(0), 10);
    EXPECT_EQ(stream.GetEventId(1), 30);
    EXPECT_EQ(stream.GetEventHandle(1), last);
    EXPECT_EQ(stream.GetEvent(20), nullptr);
    stream.CloseEvent(99);  // nothing to close
    EXPECT_EQ(stream.GetNumEvents(), 2u);
}

TEST(MessageStreamTest, PollingAnUnsignalledSlotFailsAtOnce) {
    CMessageStream stream(nullptr);
    stream.InitEvent(5);
    EXPECT_EQ(stream.PollForEvent(5, nullptr, nullptr), 0);
    EXPECT_EQ(stream.PollForEvent(6, nullptr, nullptr), 0);  // no such slot
}

TEST(MessageStreamTest, SignalWakesTheSlotAndTheAnyEventSlotOnce) {
    CMessageStream stream(nullptr);
    stream.InitEvent(0);
    stream.InitEvent(5);
    stream.InitEvent(6);
    stream.SignalEvent(5);
    uint64_t timestamp = 123;
    int16_t value = 45;
    EXPECT_EQ(stream.WaitForEvent(5, 0, &timestamp, &value), 1);
    EXPECT_EQ(timestamp, 123u);  // not written
    EXPECT_EQ(value, 45);
    EXPECT_EQ(stream.PollForEvent(5, nullptr, nullptr), 0);  // reset by the wait
    EXPECT_EQ(stream.PollForEvent(0, nullptr, nullptr), 1);
    EXPECT_EQ(stream.PollForEvent(6, nullptr, nullptr), 0);
}

TEST(MessageStreamTest, AcknowledgeGoesToTheCamerasMessagePort) {
    CFakeCameraBus bus;
    bus.AddCamera();
    CDevice device(&bus, htonl(kCameraIp), &kCameraMac, 1);
    CMessageStream* stream = device.GetMessageStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetDevice(), &device);
    EXPECT_EQ(stream->GetNICManager(), &bus);
    EXPECT_EQ(stream->GetDeviceRegisterAccess(), device.GetRegisterAccess());
    EXPECT_EQ(stream->GetDeviceIp(), htonl(kCameraIp));
    stream->SetDevicePort(htons(4444));
    const uint8_t slot = bus.OpenSS(htons(5000), 0);
    EXPECT_EQ(stream->SendAcknowledgeMessage(slot, htons(0x0A0B)), 0);
    const SENT sent = bus.Sent().back();
    EXPECT_EQ(sent.slot, slot);
    EXPECT_EQ(sent.ip, htonl(kCameraIp));
    EXPECT_EQ(sent.port, htons(4444));
    EXPECT_EQ(sent.bytes, (std::vector<uint8_t>{0, 0, 0x00, 0xC1, 0, 0, 0x0A, 0x0B}));
}

}  // namespace
