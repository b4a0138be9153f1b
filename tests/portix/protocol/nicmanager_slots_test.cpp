// Socket slots and the raw datagram path of the adapter-manager base: opening and
// closing slots, building frames, sorting received frames into slot queues, and taking
// datagrams out again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "nicmanager_fake.h"
#include "portix/system/TLC.h"

namespace {

using namespace nictest;
using ethframe::kBroadcastMac;

constexpr uint8_t kBad = CNICManager::kInvalidSlot;

class NICManagerSlots : public ::testing::Test {
protected:
    // Waits for datagrams that never come end quickly.
    CTLCOverride m_timeout{TLC_REGISTER_COMM_TIMEOUT, 20};
    CFakeNICManager m_host{Ip(169, 254, 99, 99), Ip(255, 255, 0, 0), Mac(0x01)};
    CFakeNICManager m_camera{Ip(169, 254, 10, 20), Ip(255, 255, 0, 0), Mac(0x02)};

    std::vector<uint8_t> Payload(size_t size, uint8_t seed = 1) {
        std::vector<uint8_t> p(size);
        std::iota(p.begin(), p.end(), seed);
        return p;
    }
    // A frame from the camera's port 3956 to the host's port.
    std::vector<uint8_t> CameraFrame(uint16_t hostPort, const std::vector<uint8_t>& payload) {
        return framesample::MakeUdpFrame({Mac(0x01), Mac(0x02), Ip(169, 254, 10, 20),
                                          Ip(169, 254, 99, 99), Port(3956), hostPort, payload});
    }
    int Feed(CNICManager& to, const std::vector<uint8_t>& frame) {
        return to.ParseMACLayer(frame.data(), frame.size());
    }
};

TEST_F(NICManagerSlots, APortOpenedTwiceKeepsItsSlot) {
    const uint8_t first = m_host.OpenSS(Port(50000), 0);
    const uint8_t second = m_host.OpenSS(Port(50001), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(m_host.OpenSS(Port(50001), 0), second);
    // Even when a lower slot has become free in between.
    m_host.CloseSS(first);
    EXPECT_EQ(m_host.OpenSS(Port(50001), 0), second);
    EXPECT_EQ(m_host.OpenSS(Port(50002), 0), first);
}

TEST_F(NICManagerSlots, SixtyFourSlotsThenFailure) {
    for (uint16_t i = 0; i < 64; ++i) {
        ASSERT_EQ(m_host.OpenSS(Port(50000 + i), 0), i);
    }
    EXPECT_EQ(m_host.OpenSS(Port(51000), 0), kBad);
    EXPECT_EQ(m_host.OpenSS(Port(50063), 0), 63);  // an open port still finds its slot
    m_host.CloseSS(17);
    EXPECT_EQ(m_host.OpenSS(Port(51000), 0), 17);
}

TEST_F(NICManagerSlots, PortZeroIsRefused) {
    EXPECT_EQ(m_host.OpenSS(0, 0), kBad);
}

TEST_F(NICManagerSlots, SlotsOutsideTheTableAndClosedSlotsAreRefusedEverywhere) {
    ASSERT_EQ(m_host.OpenSS(Port(50000), 0), 0);
    const auto payload = Payload(10);
    const _MAC_ADDR_TAG mac = Mac(0x02);
    for (uint8_t slot : {uint8_t{64}, uint8_t{200}, uint8_t{254}, kBad, uint8_t{5}}) {
        SCOPED_TRACE(int{slot});
        m_host.CloseSS(slot);
        EXPECT_EQ(m_host.SendSS(slot, payload.data(), 10, Ip(169, 254, 10, 20), Port(3956), &mac),
                  -1);
        uint8_t buffer[64];
        int32_t length = sizeof buffer;
        EXPECT_EQ(m_host.RecvSS(slot, buffer, &length, nullptr, nullptr, nullptr), 0);
        // Would block for ever on an open slot with nothing queued; must return here.
        EXPECT_EQ(m_host.RecvSSMessage(slot, buffer, &length, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(m_host.IsDataAvailable(slot, 20), 0);
    }
    EXPECT_TRUE(m_host.Sent().empty());
    EXPECT_EQ(m_host.OpenSS(Port(50000), 0), 0);  // the open slot was not disturbed
}

TEST_F(NICManagerSlots, SendBuildsMinimumAndFullSizeFrames) {
    const uint8_t slot = m_host.OpenSS(Port(50123), 0);
    const _MAC_ADDR_TAG camera = Mac(0x02);
    for (auto [payload, frame] : {std::pair<size_t, size_t>{10, 60}, {100, 142}, {0, 60}}) {
        SCOPED_TRACE(payload);
        const auto data = Payload(payload);
        ASSERT_EQ(m_host.SendSS(slot, data.data(), static_cast<uint32_t>(payload),
                                Ip(169, 254, 10, 20), Port(3956), &camera),
                  0);
        const auto sent = m_host.LastSent();
        ASSERT_EQ(sent.size(), frame);
        const auto udp = ethframe::ParseUdp(sent);
        ASSERT_TRUE(udp);
        EXPECT_EQ(udp->payloadLength, payload);
        EXPECT_EQ(udp->sourcePort, Port(50123));
        EXPECT_EQ(udp->destinationPort, Port(3956));
        EXPECT_EQ(udp->sourceIp, Ip(169, 254, 99, 99));
        EXPECT_EQ(udp->destinationIp, Ip(169, 254, 10, 20));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), sent.begin() + 42));
        EXPECT_TRUE(std::equal(camera.bytes, camera.bytes + 6, sent.begin()));
        const _MAC_ADDR_TAG host = Mac(0x01);
        EXPECT_TRUE(std::equal(host.bytes, host.bytes + 6, sent.begin() + 6));
    }
}

TEST_F(NICManagerSlots, UnicastWithoutAKnownMacFails) {
    const uint8_t slot = m_host.OpenSS(Port(50123), 0);
    const auto data = Payload(10);
    EXPECT_NE(m_host.SendSS(slot, data.data(), 10, Ip(169, 254, 10, 20), Port(3956), nullptr), 0);
    EXPECT_TRUE(m_host.Sent().empty());
}

TEST_F(NICManagerSlots, BroadcastsGoToTheBroadcastMac) {
    const uint8_t slot = m_host.OpenSS(Port(4212), 0);
    const auto data = Payload(8);
    const _MAC_ADDR_TAG stale = Mac(0x77);
    for (uint32_t ip : {Ip(169, 254, 255, 255), Ip(255, 255, 255, 255)}) {
        for (const _MAC_ADDR_TAG* mac : {static_cast<const _MAC_ADDR_TAG*>(nullptr), &stale}) {
            ASSERT_EQ(m_host.SendSS(slot, data.data(), 8, ip, Port(3956), mac), 0);
            const auto sent = m_host.LastSent();
            EXPECT_TRUE(std::equal(kBroadcastMac.bytes, kBroadcastMac.bytes + 6, sent.begin()));
            EXPECT_EQ(ethframe::ParseUdp(sent)->destinationIp, ip);
        }
    }
}

TEST_F(NICManagerSlots, PayloadsBeyondTheFrameSizeAreRefused) {
    const uint8_t slot = m_host.OpenSS(Port(50123), 0);
    const _MAC_ADDR_TAG camera = Mac(0x02);
    const size_t largest = ethframe::kMaxFrameSize - 42;
    const auto data = Payload(largest + 1);
    EXPECT_EQ(m_host.SendSS(slot, data.data(), static_cast<uint32_t>(largest), Ip(169, 254, 10, 20),
                            Port(3956), &camera),
              0);
    EXPECT_EQ(m_host.LastSent().size(), ethframe::kMaxFrameSize);
    EXPECT_EQ(m_host.SendSS(slot, data.data(), static_cast<uint32_t>(largest + 1),
                            Ip(169, 254, 10, 20), Port(3956), &camera),
              -1);
    EXPECT_EQ(m_host.SendSS(slot, nullptr, 0xFFFFFFFFu, Ip(169, 254, 10, 20), Port(3956), &camera),
              -1);
    EXPECT_EQ(m_host.Sent().size(), 1u);
}

TEST_F(NICManagerSlots, SendSSMEMFillsTheBufferInsteadOfSending) {
    const uint8_t slot = m_host.OpenSS(Port(50123), 0);
    const _MAC_ADDR_TAG camera = Mac(0x02);
    const auto data = Payload(12);
    std::vector<uint8_t> buffer(100, 0xEE);
    EXPECT_EQ(m_host.SendSSMEM(slot, data.data(), 12, Ip(169, 254, 10, 20), Port(3956), &camera,
                               buffer.data(), 100),
              54);
    EXPECT_TRUE(m_host.Sent().empty());
    EXPECT_EQ(buffer[54], 0xEE);  // only the frame, not the padding, is copied
    buffer.resize(54);
    const auto udp = ethframe::ParseUdp(buffer);
    ASSERT_TRUE(udp);
    EXPECT_EQ(udp->payloadLength, 12u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin() + 42));
    // The frame must be shorter than the buffer.
    EXPECT_EQ(m_host.SendSSMEM(slot, data.data(), 12, Ip(169, 254, 10, 20), Port(3956), &camera,
                               buffer.data(), 54),
              -1);
}

TEST_F(NICManagerSlots, FramesRoundTripBetweenTwoManagers) {
    const uint8_t hostSlot = m_host.OpenSS(Port(50123), 0);
    const uint8_t cameraSlot = m_camera.OpenSS(Port(3956), 0);
    const _MAC_ADDR_TAG cameraMac = Mac(0x02);
    const auto request = Payload(16, 0x42);
    ASSERT_EQ(
        m_host.SendSS(hostSlot, request.data(), 16, Ip(169, 254, 10, 20), Port(3956), &cameraMac),
        0);
    const auto toCamera = m_host.LastSent();
    ASSERT_EQ(Feed(m_camera, toCamera), 1);

    std::vector<uint8_t> got(548);
    int32_t length = 548;
    uint32_t sourceIp = 0;
    uint16_t sourcePort = 0;
    _MAC_ADDR_TAG sourceMac{};
    ASSERT_EQ(m_camera.RecvSS(cameraSlot, got.data(), &length, &sourceIp, &sourcePort, &sourceMac),
              16);
    EXPECT_EQ(length, 16);
    EXPECT_TRUE(std::equal(request.begin(), request.end(), got.begin()));
    EXPECT_EQ(sourceIp, Ip(169, 254, 99, 99));
    EXPECT_EQ(sourcePort, Port(50123));
    EXPECT_EQ(sourceMac, Mac(0x01));

    // The camera answers to the address it just learnt.
    const _MAC_ADDR_TAG* learnt = m_camera.ArpLookForIP(sourceIp);
    ASSERT_NE(learnt, nullptr);
    const auto answer = Payload(600, 9);
    ASSERT_EQ(m_camera.SendSS(cameraSlot, answer.data(), 600, sourceIp, sourcePort, learnt), 0);
    ASSERT_EQ(Feed(m_host, m_camera.LastSent()), 1);
    std::vector<uint8_t> reply(700, 0xEE);
    length = 700;
    ASSERT_EQ(m_host.RecvSS(hostSlot, reply.data(), &length, &sourceIp, &sourcePort, &sourceMac),
              600);
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), reply.begin()));
    EXPECT_EQ(reply[600], 0xEE);
    EXPECT_EQ(sourceIp, Ip(169, 254, 10, 20));
    EXPECT_EQ(sourcePort, Port(3956));
    EXPECT_EQ(sourceMac, Mac(0x02));
}

TEST_F(NICManagerSlots, ReceiveCopiesNoMoreThanTheCallersBuffer) {
    const uint8_t slot = m_host.OpenSS(Port(50123), 0);
    const auto payload = Payload(600);
    // Caller lengths around the datagram and UDP lengths: 548 < 600 < 608.
    for (int32_t capacity : {548, 599, 600, 604, 608, 1000}) {
        SCOPED_TRACE(capacity);
        ASSERT_EQ(Feed(m_host, CameraFrame(Port(50123), payload)), 1);
        std::vector<uint8_t> buffer(1100, 0xEE);
        int32_t length = capacity;
        const int32_t expected = std::min(capacity, 600);
        EXPECT_EQ(m_host.RecvSS(slot, buffer.data(), &length, nullptr, nullptr, nullptr), expected);
        EXPECT_EQ(length, expected);
        EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + expected, buffer.begin()));
        EXPECT_EQ(buffer[static_cast<size_t>(expected)], 0xEE);
    }
}

TEST_F(NICManagerSlots, ANullOrEmptyBufferTakesTheDatagramAndCopiesNothing) {
    const uint8_t slot = m_host.OpenSS(Port(50123), 0);
    for (int32_t capacity : {0, -5, 100}) {
        ASSERT_EQ(Feed(m_host, CameraFrame(Port(50123), Payload(20))), 1);
        int32_t length = capacity;
        uint8_t* buffer = nullptr;
        EXPECT_EQ(m_host.RecvSS(slot, buffer, &length, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(length, 0);
    }
    EXPECT_EQ(m_host.IsDataAvailable(slot, 20), 0);
    // Without a length nothing is taken.
    ASSERT_EQ(Feed(m_host, CameraFrame(Port(50123), Payload(20))), 1);
    uint8_t buffer[32];
    EXPECT_EQ(m_host.RecvSS(slot, buffer, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(m_host.IsDataAvailable(slot, 20), 1);
}

TEST_F(NICManagerSlots, DatagramsComeOutInArrivalOrderAndWaitingLeavesThemQueued) {
    const uint8_t slot = m_host.OpenSS(Port(50123), 0);
    EXPECT_EQ(m_host.IsDataAvailable(slot, 20), 0);
    for (uint8_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(Feed(m_host, CameraFrame(Port(50123), Payload(10, i))), 1);
    }
    EXPECT_EQ(m_host.IsDataAvailable(slot, 20), 1);
    EXPECT_EQ(m_host.IsDataAvailable(slot, 20), 1);
    for (uint8_t i = 1; i <= 3; ++i) {
        uint8_t buffer[16] = {};
        int32_t length = sizeof buffer;
        ASSERT_EQ(m_host.RecvSS(slot, buffer, &length, nullptr, nullptr, nullptr), 10);
        EXPECT_EQ(buffer[0], i);
    }
    EXPECT_EQ(m_host.IsDataAvailable(slot, 20), 0);
    uint8_t buffer[16];
    int32_t length = sizeof buffer;
    EXPECT_EQ(m_host.RecvSS(slot, buffer, &length, nullptr, nullptr, nullptr), 0);
}

TEST_F(NICManagerSlots, FramesForPortsWithoutASlotAreDropped) {
    m_host.OpenSS(Port(50123), 0);
    EXPECT_EQ(Feed(m_host, CameraFrame(Port(50124), Payload(10))), 0);
}

TEST_F(NICManagerSlots, ClosingASlotDiscardsItsQueue) {
    const uint8_t slot = m_host.OpenSS(Port(50123), 0);
    ASSERT_EQ(Feed(m_host, CameraFrame(Port(50123), Payload(10))), 1);
    m_host.CloseSS(slot);
    EXPECT_EQ(Feed(m_host, CameraFrame(Port(50123), Payload(10))), 0);
    EXPECT_EQ(m_host.OpenSS(Port(50123), 0), slot);
    EXPECT_EQ(m_host.IsDataAvailable(slot, 20), 0);
}

TEST_F(NICManagerSlots, HostileFramesAreDroppedWithoutReadingOutside) {
    const uint8_t slot = m_host.OpenSS(Port(50123), 0);
    const framesample::UDP_SAMPLE udp{
        Mac(0x01),  Mac(0x02),   Ip(169, 254, 10, 20), Ip(169, 254, 99, 99),
        Port(3956), Port(50123), Payload(100)};
    const framesample::ARP_SAMPLE arp{
        ethframe::kArpRequest, Mac(0x33), kBroadcastMac,       Mac(0x33),
        Ip(169, 254, 7, 7),    {},        Ip(169, 254, 99, 99)};
    CTLCOverride briefWait(TLC_REGISTER_COMM_TIMEOUT, 1);
    for (const auto& hostile : framesample::HostileFrames(udp, arp)) {
        SCOPED_TRACE(hostile.name);
        // Exactly the received length on the heap, so that a read past it is caught.
        auto bytes = std::make_unique<uint8_t[]>(hostile.bytes.size());
        std::copy(hostile.bytes.begin(), hostile.bytes.end(), bytes.get());
        EXPECT_EQ(m_host.ParseMACLayer(bytes.get(), hostile.bytes.size()), 0);
        EXPECT_EQ(m_host.IsDataAvailable(slot, 20), 0);
    }
    EXPECT_TRUE(m_host.Sent().empty());  // no ARP request was short or odd enough to answer
    EXPECT_EQ(m_host.ArpLookForIP(Ip(169, 254, 7, 7)), nullptr);
    // The frame they were made from is accepted.
    EXPECT_EQ(Feed(m_host, framesample::MakeUdpFrame(udp)), 1);
}

}  // namespace
