// ARP on the raw path: answering requests for our address, learning stations from
// every frame, address conflicts, and the 64-entry table.
#include <gtest/gtest.h>

#include "nicmanager_fake.h"

namespace {

using namespace nictest;
using ethframe::kArpReply;
using ethframe::kArpRequest;
using ethframe::kBroadcastMac;
using framesample::ARP_SAMPLE;
using framesample::MakeArpFrame;

const uint32_t kHostIp = Ip(169, 254, 99, 99);

class NICManagerArp : public ::testing::Test {
protected:
    CFakeNICManager m_host{kHostIp, Ip(255, 255, 0, 0), Mac(0x01)};

    int Feed(const std::vector<uint8_t>& frame) {
        return m_host.ParseMACLayer(frame.data(), frame.size());
    }
    // A request from the station with MAC mac and address ip, asking for target.
    std::vector<uint8_t> Request(const _MAC_ADDR_TAG& mac, uint32_t ip, uint32_t target) {
        return MakeArpFrame({kArpRequest, mac, kBroadcastMac, mac, ip, {}, target});
    }
    void Learn(uint32_t ip, const _MAC_ADDR_TAG& mac) {
        Feed(Request(mac, ip, Ip(169, 254, 0, 1)));
    }
    bool Knows(uint32_t ip, const _MAC_ADDR_TAG& mac) {
        const _MAC_ADDR_TAG* found = m_host.ArpLookForIP(ip);
        return found != nullptr && *found == mac;
    }
};

TEST_F(NICManagerArp, ARequestForOurAddressIsAnsweredAndTheRequesterLearnt) {
    auto request = Request(Mac(0x30), Ip(169, 254, 10, 20), kHostIp);
    request.resize(60, 0);
    EXPECT_EQ(Feed(request), 0);
    const auto sent = m_host.Sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 56u);
    const std::vector<uint8_t> expected = MakeArpFrame(
        {kArpReply, Mac(0x01), Mac(0x30), Mac(0x01), kHostIp, Mac(0x30), Ip(169, 254, 10, 20)});
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sent[0].begin()));
    EXPECT_TRUE(Knows(Ip(169, 254, 10, 20), Mac(0x30)));
}

TEST_F(NICManagerArp, RequestsForOtherAddressesAreOnlyLearnt) {
    Feed(Request(Mac(0x30), Ip(169, 254, 10, 20), Ip(169, 254, 10, 21)));
    EXPECT_TRUE(m_host.Sent().empty());
    EXPECT_TRUE(Knows(Ip(169, 254, 10, 20), Mac(0x30)));
    EXPECT_EQ(m_host.ArpLookForIP(Ip(169, 254, 10, 21)), nullptr);
}

TEST_F(NICManagerArp, RepliesAreLearntButNeverAnswered) {
    Feed(MakeArpFrame(
        {kArpReply, Mac(0x30), Mac(0x01), Mac(0x30), Ip(169, 254, 10, 20), Mac(0x01), kHostIp}));
    EXPECT_TRUE(m_host.Sent().empty());
    EXPECT_TRUE(Knows(Ip(169, 254, 10, 20), Mac(0x30)));
}

TEST_F(NICManagerArp, AnotherStationClaimingOurAddressIsAConflict) {
    Feed(MakeArpFrame(
        {kArpReply, Mac(0x66), kBroadcastMac, Mac(0x66), kHostIp, kBroadcastMac, kHostIp}));
    EXPECT_EQ(m_host.ChangeIpCalls(), 1);
    EXPECT_EQ(m_host.ArpLookForIP(kHostIp), nullptr);
    EXPECT_TRUE(m_host.Sent().empty());
    // Our own reply seen again on the wire is not a conflict.
    Feed(MakeArpFrame(
        {kArpReply, Mac(0x01), Mac(0x30), Mac(0x01), kHostIp, Mac(0x30), Ip(169, 254, 10, 20)}));
    EXPECT_EQ(m_host.ChangeIpCalls(), 1);
}

TEST_F(NICManagerArp, EveryIpv4FrameTeachesItsSender) {
    // A datagram to a port nobody opened, and an ICMP packet.
    auto udp = framesample::MakeUdpFrame(
        {Mac(0x01), Mac(0x40), Ip(169, 254, 1, 2), kHostIp, Port(3956), Port(9), {1, 2, 3}});
    EXPECT_EQ(Feed(udp), 0);
    auto icmp = framesample::MakeUdpFrame(
        {Mac(0x01), Mac(0x41), Ip(169, 254, 1, 3), kHostIp, Port(1), Port(2), {}});
    icmp[23] = 1;
    EXPECT_EQ(Feed(icmp), 0);
    EXPECT_TRUE(Knows(Ip(169, 254, 1, 2), Mac(0x40)));
    EXPECT_TRUE(Knows(Ip(169, 254, 1, 3), Mac(0x41)));
}

TEST_F(NICManagerArp, AStationThatMovesToANewMacIsUpdatedInPlace) {
    for (uint8_t i = 0; i < 64; ++i) {
        Learn(Ip(10, 0, 0, i), Mac(i));
    }
    Learn(Ip(10, 0, 0, 5), Mac(0xF5));
    EXPECT_TRUE(Knows(Ip(10, 0, 0, 5), Mac(0xF5)));
    // The move took no new entry: every other station is still known.
    for (uint8_t i = 0; i < 64; ++i) {
        if (i != 5) {
            EXPECT_TRUE(Knows(Ip(10, 0, 0, i), Mac(i))) << int{i};
        }
    }
}

TEST_F(NICManagerArp, AFullTableForgetsTheOldestStationFirst) {
    for (uint8_t i = 0; i < 64; ++i) {
        Learn(Ip(10, 0, 0, i), Mac(i));
    }
    for (uint8_t i = 0; i < 64; ++i) {
        ASSERT_TRUE(Knows(Ip(10, 0, 0, i), Mac(i))) << int{i};
    }
    Learn(Ip(10, 0, 1, 0), Mac(0x80));
    EXPECT_EQ(m_host.ArpLookForIP(Ip(10, 0, 0, 0)), nullptr);
    EXPECT_TRUE(Knows(Ip(10, 0, 1, 0), Mac(0x80)));
    for (uint8_t i = 1; i < 64; ++i) {
        EXPECT_TRUE(Knows(Ip(10, 0, 0, i), Mac(i))) << int{i};
    }
    Learn(Ip(10, 0, 1, 1), Mac(0x81));
    EXPECT_EQ(m_host.ArpLookForIP(Ip(10, 0, 0, 1)), nullptr);
    EXPECT_TRUE(Knows(Ip(10, 0, 0, 2), Mac(2)));
    EXPECT_TRUE(Knows(Ip(10, 0, 1, 0), Mac(0x80)));
    // The ring goes round: after 64 more, the first newcomer is the oldest again.
    for (uint8_t i = 2; i < 64; ++i) {
        Learn(Ip(10, 0, 2, i), Mac(i));
    }
    EXPECT_TRUE(Knows(Ip(10, 0, 1, 0), Mac(0x80)));
    Learn(Ip(10, 0, 3, 0), Mac(0x90));
    EXPECT_EQ(m_host.ArpLookForIP(Ip(10, 0, 1, 0)), nullptr);
    EXPECT_TRUE(Knows(Ip(10, 0, 1, 1), Mac(0x81)));
}

TEST_F(NICManagerArp, ALookUpResultIsACopy) {
    Learn(Ip(10, 0, 0, 7), Mac(7));
    const _MAC_ADDR_TAG* first = m_host.ArpLookForIP(Ip(10, 0, 0, 7));
    ASSERT_NE(first, nullptr);
    const _MAC_ADDR_TAG kept = *first;
    Learn(Ip(10, 0, 0, 7), Mac(8));
    EXPECT_EQ(kept, Mac(7));
    EXPECT_TRUE(Knows(Ip(10, 0, 0, 7), Mac(8)));
}

}  // namespace
