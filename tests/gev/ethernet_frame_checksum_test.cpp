// The IPv4 header checksum against an independent RFC 1071 implementation.
#include <gtest/gtest.h>

#include <random>

#include "ethernet_frame_samples.h"
#include "gev/EthernetFrame.h"

namespace {

using ethframe::IPCheckSum;
using framesample::Rfc1071Checksum;

// IPCheckSum's result is stored low byte first; RFC 1071's value is written high byte
// first. Both must put the same two bytes into the header.
void ExpectSameWireBytes(uint16_t stored, uint16_t reference) {
    // For the reference 0xB861 the stored value is 0x61B8: its low byte 0xB8 goes out first, as
    // does the reference's high byte.
    EXPECT_EQ(stored & 0xFF, reference >> 8);
    EXPECT_EQ(stored >> 8, reference & 0xFF);
}

// Shifts instead of a memory copy keep the byte order the same on any host.
void StoreLowByteFirst(uint8_t* at, uint16_t checksum) {
    at[0] = static_cast<uint8_t>(checksum);
    at[1] = static_cast<uint8_t>(checksum >> 8);
}

TEST(IPCheckSum, KnownHeaderGivesTheTextbookChecksum) {
    // 192.168.0.1 -> 192.168.0.199, UDP, total length 115: checksum 0xB861.
    uint8_t header[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                          0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
    // Bytes 10 and 11 are still zero while the sum is taken; only then is the result put there.
    StoreLowByteFirst(header + 10, IPCheckSum(header, 20));
    EXPECT_EQ(header[10], 0xB8);
    EXPECT_EQ(header[11], 0x61);
}

TEST(IPCheckSum, MatchesRfc1071OverRandomHeadersAndVerifiesToZero) {
    // The fixed seed repeats the same headers in each run, so a reported round can be reproduced.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 5000; ++round) {
        uint8_t header[20];
        for (uint8_t& b : header) {
            b = static_cast<uint8_t>(byte(random));
        }
        header[10] = header[11] = 0;
        const uint16_t stored = IPCheckSum(header, 20);
        ExpectSameWireBytes(stored, Rfc1071Checksum(header, 20));

        StoreLowByteFirst(header + 10, stored);
        // With the checksum in place the words add up to 0xFFFF, whose complement is 0. Both
        // implementations must agree on that.
        ASSERT_EQ(Rfc1071Checksum(header, 20), 0) << "round " << round;
        ASSERT_EQ(IPCheckSum(header, 20), 0) << "round " << round;
    }
}

TEST(IPCheckSum, OddAndLongLengthsMatchRfc1071) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    uint8_t data[127];
    for (uint8_t& b : data) {
        b = static_cast<uint8_t>(byte(random));
    }
    // 127 is the largest length an int8_t can hold. With an odd length the last byte counts as the
    // high half of a word whose low half is zero.
    for (int length : {1, 2, 3, 19, 21, 64, 127}) {
        SCOPED_TRACE(length);
        ExpectSameWireBytes(IPCheckSum(data, static_cast<int8_t>(length)),
                            Rfc1071Checksum(data, static_cast<size_t>(length)));
    }
}

TEST(IPCheckSum, CarriesAreFoldedBackIn) {
    // Every word 0xFFFF: each addition carries out of 16 bits.
    uint8_t ones[20];
    std::fill(std::begin(ones), std::end(ones), 0xFF);
    ExpectSameWireBytes(IPCheckSum(ones, 20), Rfc1071Checksum(ones, 20));
    // Ten words of 0xFFFF add up to 0x9FFF6; folding gives 0xFFF6 + 9 = 0xFFFF, and the complement
    // is 0.
    EXPECT_EQ(IPCheckSum(ones, 20), 0);
}

TEST(IPCheckSum, LengthZeroOrNegativeGivesAllOnes) {
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(IPCheckSum(data, 0), 0xFFFF);
    EXPECT_EQ(IPCheckSum(data, -1), 0xFFFF);
    // Nothing is summed, so the result is the complement of 0. The null pointer is allowed here
    // because a negative length must not lead to a read.
    EXPECT_EQ(IPCheckSum(nullptr, -128), 0xFFFF);
}

}  // namespace
