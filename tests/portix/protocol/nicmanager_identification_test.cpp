// The IPv4 identification is one process-wide counter starting at 0x1122. This file
// holds a single test so that nothing builds a header before it in its process.
#include <gtest/gtest.h>

#include "nicmanager_fake.h"

namespace {

using namespace nictest;

TEST(NICManagerIdentification, CountsFrom0x1122AcrossAllManagersAndHeaders) {
    CFakeNICManager first{Ip(10, 0, 0, 1), Ip(255, 0, 0, 0), Mac(1)};
    CFakeNICManager second{Ip(10, 0, 0, 2), Ip(255, 0, 0, 0), Mac(2)};
    const _MAC_ADDR_TAG peer = Mac(3);
    const uint8_t slot = first.OpenSS(Port(50000), 0);
    const uint8_t payload[4] = {1, 2, 3, 4};

    ASSERT_EQ(first.SendSS(slot, payload, 4, Ip(10, 0, 0, 3), Port(3956), &peer), 0);
    EXPECT_EQ(ethframe::LoadBE16(first.LastSent().data() + 18), 0x1122);

    uint8_t header[34];
    ASSERT_TRUE(second.BuildTXMACIPHeader(header, peer, Ip(10, 0, 0, 3), 1, 8));
    EXPECT_EQ(ethframe::LoadBE16(header + 18), 0x1123);

    // A send that fails builds no header and draws no number.
    EXPECT_NE(first.SendSS(slot, payload, 4, Ip(10, 0, 0, 3), Port(3956), nullptr), 0);
    ASSERT_EQ(first.SendSS(slot, payload, 4, Ip(10, 0, 0, 3), Port(3956), &peer), 0);
    EXPECT_EQ(ethframe::LoadBE16(first.LastSent().data() + 18), 0x1124);
}

}  // namespace
